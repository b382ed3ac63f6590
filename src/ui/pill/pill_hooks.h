#pragma once

#include <QPoint>
#include <functional>
#include <string>

namespace tavaro::pill {

// What the pill needs from the rest of the application. All are called on
// the UI thread. An empty hook means "nothing there yet": the defaults in
// brackets apply.
struct PillHooks {
    // Whether a recording is running (`is_recording`, owned by the audio code). [false]
    std::function<bool()> is_recording;
    // The latest input block's level (`current_volume`, written by the audio
    // callback; the hook reads it atomically). [0]
    std::function<float()> current_volume;
    // Whether the microphone's blocks are arriving; the level bars stand
    // still while they are not. [true]
    std::function<bool()> audio_arriving;
    // The recording side of a cancel: cancels the recording under way (no
    // other dictation), its maximum-recording timer and, if recording, clears
    // `is_recording` and discards the audio frames. Returns whether a
    // recording was discarded. [false]
    std::function<bool()> cancel_recording;
    // Plays the stop chime. [silent]
    std::function<void()> play_cancel_chime;
    std::function<void()> open_settings_window;
    std::function<void()> open_history_window;
    std::function<void()> quit_app;
    // Fire-and-forget telemetry (event, details). [dropped]
    std::function<void(const std::string&, const std::string&)> send_telemetry;
    // Whether a hotkey capture is running (`bind_mode`). [false]
    std::function<bool()> binding_active;
    // Whether a compositing manager draws the desktop; checked at start and
    // on every topmost refresh. [false: use a window mask]
    std::function<bool()> compositor_running;
    // The pointer's screen position. [QCursor::pos()]
    std::function<QPoint()> pointer_position;
    // Why the proxy server cannot serve an output mode ("clean",
    // "transcribe", "translate"); empty when it can. [every mode served]
    std::function<std::string(const std::string&)> mode_unavailable_reason;
};

// The pill's durations in milliseconds. Tests shorten the long ones.
struct PillTimings {
    int frame_ms = 15;
    int wave_frame_ms = 40;
    int shrink_grace_ms = 300;
    int watchdog_ms = 45'000;
    int error_flash_ms = 2'500;
    int rate_limit_ms = 2'000;
    int topmost_ms = 2'000;
    int notice_ms = 3'000;
};

}  // namespace tavaro::pill
