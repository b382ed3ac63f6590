#pragma once

#include <QWidget>
#include <chrono>
#include <memory>
#include <string>

#include "account/account.h"
#include "account/build_info.h"
#include "account/server_capabilities.h"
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
class LiveUploadStarter;
}  // namespace tavaro::pipeline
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
class WorkerPool;
class HistoryLinks;
class LocalServerLink;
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

    // The companion server the app starts itself (null: the configured server
    // is another one). Call before start(), which starts it.
    void attach_local_server(std::unique_ptr<LocalServerLink> server);

    // Stops the inputs (hotkey, microphone; a recording under way is
    // cancelled), hides the pill, gives the dictations still running up to
    // `quit_deadline` to paste, then ends the event loop. The rest happens
    // in the destructor: what is still running is abandoned and joined, and
    // the history and the corrections write what they hold.
    void quit_app();
    std::chrono::milliseconds quit_deadline{5000};

    void startup_bootstrap();
    void run_post_onboarding_checks();

    SettingsStore& settings() { return settings_; }
    UiDispatcher& dispatcher() { return dispatcher_; }
    platform::Platform& os() { return platform_; }
    const AppConfig& config() const { return config_; }
    const DataPaths& paths() const { return paths_; }
    audio::AudioSession& audio() { return *audio_; }
    pill::Pill& pill() { return *pill_; }
    // What the dictation pipeline drives the pill through, from any thread.
    pipeline::PillPort& pill_port();
    account::Account& account() { return *account_; }
    hotkey::HotkeyListener& hotkey_listener() { return *hotkey_; }
    hotkey::BindingCapture& binding() { return *binding_; }
    textfix::CorrectionsStore& corrections() { return *corrections_; }
    onboarding::OnboardingWizard& onboarding() { return *onboarding_; }

    // Starts a capture of a new hotkey (onboarding's hotkey step, the settings
    // window's Change button).
    void start_binding();
    void start_binding_from_settings();

    // Entry points of the subsystems. Each is one call into the subsystem
    // that owns it.
    virtual void start_onboarding(bool forced, const std::string& source);
    virtual void show_reauth_dialog();
    virtual bool check_mic_permission();  // true when the system grants the microphone
    virtual void show_mic_permission_dialog();
    virtual void show_audio_error_dialog();
    virtual void start_keepalive();
    virtual void check_for_update();
    virtual void start_hotkey_thread();
    virtual void stop_hotkey_thread();
    virtual void init_audio_stream();
    virtual void stop_audio_stream();
    virtual bool has_audio_error() const;
    virtual bool is_onboarding_active() const;

    // The settings window: opened from the pill, found again by a second
    // request and by the wizard, which stays above it. Null when closed.
    virtual void open_settings_window();
    QWidget* settings_window() const;
    // The settings window's "Re-run Setup / Onboarding".
    void start_onboarding_from_settings();

    // The History window (the pill's History button, the settings window).
    void open_history_window();
    HistoryLinks& history() { return *history_; }

    // What the proxy server said it serves: greys the modes it cannot, and
    // moves off a stored mode it cannot serve. UI thread.
    void apply_server_capabilities(const account::ServerCapabilities& capabilities);
    const account::ServerCapabilities& server_capabilities() const { return capabilities_; }

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void build_window();
    void link_subsystems();
    // Ends the dictations still running (no paste, requests abandoned) and
    // joins their threads. Called again, does nothing.
    void end_dictations() noexcept;

    AppConfig config_;
    DataPaths paths_;
    platform::Platform& platform_;
    SettingsStore settings_;
    UiDispatcher dispatcher_;
    std::unique_ptr<account::Account> account_ =
        std::make_unique<account::Account>(account::AccountConfig::from(config_), settings_,
                                           dispatcher_, [this] { show_reauth_dialog(); });
    std::unique_ptr<dialogs::AccountDialogs> account_dialogs_ =
        std::make_unique<dialogs::AccountDialogs>(this, *account_,
                                                  account::website_url_for(config_));
    std::unique_ptr<pill::Pill> pill_;
    std::unique_ptr<UiPillPort> pill_port_;
    std::unique_ptr<audio::AudioSession> audio_;
    std::unique_ptr<textfix::CorrectionsStore> corrections_;
    std::unique_ptr<audio::RecordingView> recording_view_;
    std::unique_ptr<hotkey::RecordingControl> recording_control_;
    std::unique_ptr<ClipboardPaster> paster_;
    std::unique_ptr<pipeline::DictationPipeline> pipeline_;
    // The dictations' runs; ended in the destructor before anything they
    // reach goes.
    std::unique_ptr<WorkerPool> dictation_workers_;
    bool quitting_ = false;
    std::unique_ptr<pipeline::LiveUploadStarter> live_upload_;
    std::unique_ptr<hotkey::BindingCapture> binding_;
    std::unique_ptr<hotkey::HotkeyListener> hotkey_;
    std::unique_ptr<onboarding::OnboardingWizard> onboarding_;
    std::unique_ptr<settings_ui::SettingsUi> settings_ui_;
    std::unique_ptr<HistoryLinks> history_;
    // Says that an unreadable settings.json was set aside, until shown once.
    std::string settings_reset_notice_;
    account::ServerCapabilities capabilities_;
    std::unique_ptr<LocalServerLink> local_server_;
};

}  // namespace tavaro
