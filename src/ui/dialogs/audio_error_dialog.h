#pragma once

class QDialog;
class QWidget;

namespace tavaro::platform {
class Platform;
}
namespace tavaro::audio {
class AudioSession;
class RecordingView;
}  // namespace tavaro::audio

namespace tavaro::dialogs {

// Opens the modal "Microphone Error" dialog over `owner` showing the
// session's audio_error, and puts "No Mic" on the pill. "Open Sound Settings"
// opens the system's sound settings and leaves the dialog open; "Retry"
// closes it, clears the error and opens the microphone again, showing a new
// dialog if that fails; "Close" closes it. Returns at once with the dialog,
// which deletes itself when closed. UI thread; `session`, `platform` and
// `view` (may be null) must outlive the dialog.
QDialog* show_audio_error_dialog(QWidget* owner, audio::AudioSession& session,
                                 platform::Platform& platform, audio::RecordingView* view);

}  // namespace tavaro::dialogs
