#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <string>
#include <string_view>

#include "ui/settings/microphone_section.h"

class QWidget;

namespace tavaro {
class SettingsStore;
}
namespace tavaro::account {
class Account;
}
namespace tavaro::textfix {
class CorrectionsStore;
}

namespace tavaro::settings_ui {

class SettingsWindow;

// What the settings window needs from the application. Every hook is called
// on the UI thread; the references must outlive the SettingsUi.
struct SettingsHooks {
    SettingsStore& settings;
    textfix::CorrectionsStore& corrections;
    // Signs out (Account::sign_out).
    account::Account& account;
    // The Change button: closes this window, opens the pill's controls and
    // starts a capture of a new hotkey.
    std::function<void()> start_binding_from_settings;
    // The onboarding wizard (force, source).
    std::function<void(bool, const std::string&)> start_onboarding;
    // The Re-run Setup button: the wizard, forced, opened from here.
    std::function<void()> start_onboarding_from_settings;
    // The product website, without a trailing "/".
    std::string website_url;
    // The feedback page's "platform" value.
    std::string platform;
    // The pill's window, which owns the settings window.
    QWidget* owner = nullptr;
    // Opens an address in the default web browser; false when it could not.
    // [QDesktopServices::openUrl]
    std::function<bool(const std::string&)> open_url;
    // The debug console. [tavaro::debug_console]
    std::function<void(std::string_view)> debug_console;
    // The History window. [no button]
    std::function<void()> open_history_window;
    // "Start Tavaro when I sign in": read when the window opens, written at
    // each change (throws when it cannot be). Unset: the box is left out.
    std::function<bool()> starts_at_sign_in{};
    std::function<void(bool)> set_start_at_sign_in{};
};

// Opens, raises and closes the one settings window and carries out what is
// pressed in it. UI thread only.
class SettingsUi final : public QObject {
    Q_OBJECT

  public:
    // The wait between a sign-out and the wizard it opens.
    static constexpr int kSignoutOnboardingDelayMs = 200;

    explicit SettingsUi(SettingsHooks hooks, QObject* parent = nullptr);
    ~SettingsUi() override;
    SettingsUi(const SettingsUi&) = delete;
    SettingsUi& operator=(const SettingsUi&) = delete;

    // Raises the open window, or opens one centred on the screen.
    void open_settings_window();
    // Closes the window if it is open.
    void close_settings_window();
    // The open window; null once it has been closed.
    SettingsWindow* window() const;

    // The feedback page in the default web browser.
    void open_feedback();
    // The address open_feedback opens.
    std::string feedback_page_url() const;
    // Signs out, closes the window and soon after opens the wizard again.
    void do_signout();

    // Shows the store's count again in the open window: the first read of
    // corrections.json, or a read after a change by hand, has finished.
    void refresh_correction_count();

    // The microphone picker's source of devices and what a change sets off.
    void set_microphone_hooks(MicrophoneHooks hooks) { microphone_hooks_ = std::move(hooks); }

  private:
    void add_correction();
    void clear_corrections();
    void set_chime(bool enabled);
    QString count_text() const;

    SettingsHooks hooks_;
    MicrophoneHooks microphone_hooks_;
    QPointer<SettingsWindow> settings_window_;
};

}  // namespace tavaro::settings_ui
