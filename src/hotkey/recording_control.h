#pragma once

namespace tavaro::hotkey {

// What the hotkey needs of the recording session. The application's
// recording session implements it.
class RecordingControl {
  public:
    virtual ~RecordingControl() = default;

    // Any thread: whether a recording is running (an atomic read).
    virtual bool is_recording() const = 0;
    // UI thread: when the current recording started, wall-clock seconds
    // since the epoch.
    virtual double start_time() const = 0;
    // UI thread.
    virtual void start_recording() = 0;
    virtual void stop_recording() = 0;
};

}  // namespace tavaro::hotkey
