#pragma once

namespace tavaro::pipeline {

// Why a run ended without its text in the target, as the pill tells the user.
enum class Notice {
    speech_saved,           // the speech pass failed; the recording is in the history
    speech_failed,          // the speech pass failed and the history is off
    translate_unavailable,  // the server has no Indian-language speech service
    nothing_heard,          // too quiet, or no words recognised
    paste_failed,           // the text is on the clipboard, not in the target
    signed_out,             // the session is gone; the recording is in the history
    too_long_to_paste,      // far more text than the recording could hold; kept in the history
};

// What a dictation run may do to the pill. Callable from any thread; the
// implementation posts to the UI thread, so a call returns at once and its
// effect comes later. No call ever fails or throws.
class PillPort {
  public:
    virtual ~PillPort() = default;

    // Returns the pill to its ready look and disarms the watchdog. Does nothing
    // while the rate-limit notice or another notice shows: they return to
    // ready themselves.
    virtual void set_ready() = 0;

    // Shows "Error" for 2.5 s, then ready.
    virtual void flash_error() = 0;

    // Shows "Polish limit" for 2 s, then ready; further calls while it shows
    // change nothing.
    virtual void flash_rate_limit() = 0;

    // Shows the notice for about 3 s, then ready. [the error flash]
    virtual void show_notice(Notice notice) {
        (void)notice;
        flash_error();
    }
};

}  // namespace tavaro::pipeline
