#pragma once

namespace tavaro::pipeline {

// What a dictation run may do to the pill. Callable from any thread; the
// implementation posts to the UI thread, so a call returns at once and its
// effect comes later. No call ever fails or throws.
class PillPort {
  public:
    virtual ~PillPort() = default;

    // Returns the pill to its ready look and disarms the watchdog. Does nothing
    // while the rate-limit notice shows: the notice returns to ready itself.
    virtual void set_ready() = 0;

    // Shows "Error" for 2.5 s, then ready.
    virtual void flash_error() = 0;

    // Shows "Polish limit" for 2 s, then ready; further calls while it shows
    // change nothing.
    virtual void flash_rate_limit() = 0;
};

}  // namespace tavaro::pipeline
