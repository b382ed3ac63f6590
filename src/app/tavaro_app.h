#pragma once

#include <QWidget>
#include <memory>
#include <string>

#include "account/account.h"
#include "account/build_info.h"
#include "core/app_config.h"
#include "core/data_dir.h"
#include "core/settings_store.h"
#include "core/ui_dispatcher.h"
#include "ui/dialogs/account_dialogs.h"

class QCloseEvent;

namespace tavaro::platform {
class Platform;
}
namespace tavaro::pill {
class Pill;
}
namespace tavaro::pipeline {
class PillPort;
}

namespace tavaro::audio {
class AudioSession;
class RecordingView;
}  // namespace tavaro::audio
namespace tavaro::hotkey {
class BindingCapture;
class RecordingControl;
class HotkeyListener;
}  // namespace tavaro::hotkey
namespace tavaro::pipeline {
class DictationPipeline;
}
namespace tavaro::textfix {
class CorrectionsStore;
}
namespace tavaro::onboarding {
class OnboardingWizard;
}
namespace tavaro::settings_ui {
class SettingsUi;
}

namespace tavaro {

class ClipboardPaster;
class UiPillPort;

// The application object and the pill's window: the composition root that
// owns the settings store, the UI dispatcher and one object per subsystem,
// and runs the start-up order. Subsystems are reached through the entry
// points below; tests override them to observe the start-up decisions.
class TavaroApp : public QWidget {
    Q_OBJECT

  public:
    TavaroApp(AppConfig config, DataPaths paths, platform::Platform& platform);
    ~TavaroApp() override;
    TavaroApp(const TavaroApp&) = delete;
    TavaroApp& operator=(const TavaroApp&) = delete;

    // The construction steps that call into subsystems (hotkey listener,
    // first drain, microphone, deferred start-up). Call once, right after
    // the constructor, on the UI thread.
    void start();

    // Stops the stream and the hotkey listener, destroys the window and ends
    // the process at once with status 0. Nothing is joined.
    [[noreturn]] void quit_app();

    void _startup_bootstrap();
    void _run_post_onboarding_checks();

    SettingsStore& settings() { return _settings; }
    UiDispatcher& dispatcher() { return _dispatcher; }
    platform::Platform& os() { return _platform; }
    const AppConfig& config() const { return _config; }
    const DataPaths& paths() const { return _paths; }
    audio::AudioSession& audio() { return *_audio; }
    pill::Pill& pill() { return *_pill; }
    // What the dictation pipeline drives the pill through, from any thread.
    pipeline::PillPort& pill_port();
    account::Account& account() { return *_account; }
    hotkey::HotkeyListener& hotkey_listener() { return *_hotkey; }
    hotkey::BindingCapture& binding() { return *_binding; }
    textfix::CorrectionsStore& corrections() { return *_corrections; }
    onboarding::OnboardingWizard& onboarding() { return *_onboarding; }

    // Starts a capture of a new hotkey (onboarding's hotkey step, the settings
    // window's Change button).
    void start_binding();
    void start_binding_from_settings();

    // Entry points of the subsystems. Each is one call into the subsystem
    // that owns it.
    virtual void start_onboarding(bool forced, const std::string& source);
    virtual void _show_reauth_dialog();
    virtual bool _check_mic_permission();  // true when the system grants the microphone
    virtual void _show_mic_permission_dialog();
    virtual void show_audio_error_dialog();
    virtual void _start_keepalive();
    virtual void _check_for_update();
    virtual void _start_hotkey_thread();
    virtual void _stop_hotkey_thread();
    virtual void init_audio_stream();
    virtual void _stop_audio_stream();
    virtual bool has_audio_error() const;
    virtual bool is_onboarding_active() const;

    // The settings window: opened from the pill, found again by a second
    // request and by the wizard, which stays above it. Null when closed.
    virtual void open_settings_window();
    QWidget* settings_window() const;
    // The settings window's "Re-run Setup / Onboarding".
    void _start_onboarding_from_settings();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void _build_window();
    void _link_subsystems();

    AppConfig _config;
    DataPaths _paths;
    platform::Platform& _platform;
    SettingsStore _settings;
    UiDispatcher _dispatcher;
    std::unique_ptr<account::Account> _account =
        std::make_unique<account::Account>(account::AccountConfig::from(_config), _settings,
                                           _dispatcher, [this] { _show_reauth_dialog(); });
    std::unique_ptr<dialogs::AccountDialogs> _account_dialogs =
        std::make_unique<dialogs::AccountDialogs>(this, *_account,
                                                  std::string(account::website_url()));
    std::unique_ptr<pill::Pill> _pill;
    std::unique_ptr<UiPillPort> _pill_port;
    std::unique_ptr<audio::AudioSession> _audio;
    std::unique_ptr<textfix::CorrectionsStore> _corrections;
    std::unique_ptr<audio::RecordingView> _recording_view;
    std::unique_ptr<hotkey::RecordingControl> _recording_control;
    std::unique_ptr<ClipboardPaster> _paster;
    std::unique_ptr<pipeline::DictationPipeline> _pipeline;
    std::unique_ptr<hotkey::BindingCapture> _binding;
    std::unique_ptr<hotkey::HotkeyListener> _hotkey;
    std::unique_ptr<onboarding::OnboardingWizard> _onboarding;
    std::unique_ptr<settings_ui::SettingsUi> _settings_ui;
};

}  // namespace tavaro
