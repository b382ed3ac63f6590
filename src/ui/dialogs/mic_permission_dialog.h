#pragma once

#include <functional>

class QDialog;
class QWidget;

namespace tavaro::dialogs {

struct MicPermissionDialogHooks {
    std::function<bool()> check_mic_permission;  // true once the microphone is granted
    std::function<void()> on_granted;            // runs after the dialog closed itself
    std::function<void()> open_microphone_settings;
    std::function<void()> close_app;  // ends the application without quit_app
};

// Opens the modal "Microphone Access Required" dialog over `main_window`. Its
// close button does not close it: the first request turns it into its second
// text with "Close App" shown. Every 2 s it asks check_mic_permission and,
// once granted, closes itself and calls on_granted. Returns at once with the
// dialog, which deletes itself when it closes. UI thread.
QDialog* show_mic_permission_dialog(QWidget* main_window, MicPermissionDialogHooks hooks);

}  // namespace tavaro::dialogs
