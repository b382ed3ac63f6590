#pragma once

namespace tavaro::audio {

// What the recording session does to the pill. Implemented by the pill; every
// call is made on the UI thread.
class RecordingView {
  public:
    virtual ~RecordingView() = default;

    // A recording started: the "recording" look, widened, with the level
    // animation.
    virtual void set_recording_look() = 0;

    // A recording stopped and goes to the pipeline: the "thinking" look, the
    // 45-second watchdog armed, back to the base width.
    virtual void set_thinking_look() = 0;

    // The microphone error dialog opened: the status label shows "No Mic" in
    // #ff5555 until clear_no_mic or the next status change.
    virtual void show_no_mic() = 0;

    // Retry opened the microphone: the status label becomes empty, #707070.
    virtual void clear_no_mic() = 0;

    // No microphone can be opened (true) and the session keeps trying, or
    // one is back (false): the pill keeps its "No Mic" look all the while.
    virtual void set_microphone_missing(bool /*missing*/) {}

    // A short notice on the pill, such as the chosen microphone being gone.
    virtual void show_microphone_notice(const char* /*text*/) {}
};

}  // namespace tavaro::audio
