#include "app/tavaro_app.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTimer>
#include <ctime>

#include "account/local_account.h"
#include "account/local_server.h"
#include "app/clipboard_paster.h"
#include "app/history_links.h"
#include "app/local_server_link.h"
#include "app/run_header.h"
#include "app/subsystem_links.h"
#include "app/ui_pill_port.h"
#include "audio/audio_session.h"
#include "core/diagnostic_log.h"
#include "core/worker_pool.h"
#include "hotkey/binding_capture.h"
#include "hotkey/hotkey_listener.h"
#include "hotkey/key_tables.h"
#include "hotkey/stored_hotkey.h"
#include "pipeline/app_context.h"
#include "pipeline/dictation_pipeline.h"
#include "pipeline/live_upload.h"
#include "platform/platform.h"
#include "platform/start_at_sign_in.h"
#include "textfix/corrections_store.h"
#include "ui/common/looks.h"
#include "ui/dialogs/audio_error_dialog.h"
#include "ui/dialogs/mic_permission_dialog.h"
#include "ui/onboarding/onboarding_wizard.h"
#include "ui/pill/pill.h"
#include "ui/pill/pill_looks.h"
#include "ui/pill/pill_notice.h"
#include "ui/settings/settings_ui.h"
#include "ui/settings/settings_window.h"

namespace tavaro {
namespace {

// Dictations that may be recognised at once; a further one waits for a
// thread. Recording the next one while the last is still being recognised
// is common, more than a few at a time is not.
constexpr std::size_t kDictationThreads = 4;

}  // namespace

TavaroApp::TavaroApp(AppConfig config, DataPaths paths, platform::Platform& platform)
    : QWidget(nullptr),
      config_(std::move(config)),
      paths_(std::move(paths)),
      platform_(platform),
      settings_(paths_.settings_path, platform.token_protector()),
      dispatcher_(this) {
    setWindowTitle(QStringLiteral("Tavaro"));
    // The pill is a tool window, which Qt does not count: closing the last
    // other window (the wizard, a dialog) would end the application. It ends
    // through quit_app only.
    QGuiApplication::setQuitOnLastWindowClosed(false);

    settings_.load_settings();
    // Set the unreadable file aside now rather than at some later save, so
    // the notice can name the file that holds the user's old values.
    if (settings_.unreadable_file_pending()) {
        try {
            settings_.save_settings();
            settings_reset_notice_ =
                "Your settings could not be read and were reset; the old file is " +
                settings_.set_aside_path().filename().string();
        } catch (const std::exception& e) {
            debug_console(std::string("Setting the unreadable settings aside failed: ") + e.what());
        }
    }

    // The server the user signed in to in the wizard, unless the
    // environment names one.
    if (config_.tavaro_server.empty()) {
        if (const std::string chosen = settings_.get(settings::kServerAddress); !chosen.empty()) {
            account_->use_server(chosen);
        }
    }

    // The one place a stored hotkey is checked: a hotkey without a usable
    // main key could never be pressed, so it falls back to F9.
    if (hotkey::is_invalid_hotkey(settings_.get(settings::kHotkeyKeys))) {
        settings_.set(settings::kHotkeyKeys,
                      std::vector<std::string>(settings::kDefaultHotkeyKeys.begin(),
                                               settings::kDefaultHotkeyKeys.end()));
        try {
            settings_.save_settings();
        } catch (const std::exception& e) {
            debug_console(std::string("Saving the repaired hotkey failed: ") + e.what());
        }
    }

    // Builds the chimes; the microphone opens later, in start().
    audio_ = std::make_unique<audio::AudioSession>(settings_, dispatcher_, platform_);
    audio_->set_show_audio_error_dialog([this] { show_audio_error_dialog(); });

    build_window();
    link_subsystems();
}

TavaroApp::~TavaroApp() {
    // The listener and the capture poll read the other subsystems: end them first.
    hotkey_.reset();
    binding_.reset();
    audio_->cancel_recording();
    audio_->stop_audio_stream();
    end_dictations();
    // After the dictations: a last one may still be talking to it.
    local_server_.reset();
}

void TavaroApp::end_dictations() noexcept {
    if (!dictation_workers_) {
        return;
    }
    if (pipeline_) {
        pipeline_->close();
    }
    account_->proxy().abandon_requests();
    dictation_workers_->shut_down();
}

void TavaroApp::attach_local_server(std::unique_ptr<LocalServerLink> server) {
    local_server_ = std::move(server);
    if (!local_server_) {
        return;
    }
    local_server_->set_hooks({
        .on_ready =
            [this] {
                account::fetch_server_capabilities_async(
                    account_->proxy(), dispatcher_, account_->background(),
                    [this](const account::ServerCapabilities& c) { apply_server_capabilities(c); });
            },
        .show_notice =
            [this](const std::string& text) {
                pill::show_pill_notice(*this, QString::fromStdString(text));
            },
    });
}

void TavaroApp::link_subsystems() {
    corrections_ = std::make_unique<textfix::CorrectionsStore>(
        paths_.corrections_path, [](std::string_view line) { debug_console(line); });
    // A failed save keeps the value for the session; the user hears of it.
    const auto tell_not_saved = [this](const std::string& what, const std::string& why) {
        log(what + " not saved: " + why);
        dispatcher_.post([this] {
            if (pill_) {
                pill_->show_notice(QStringLiteral("Not saved"));
            }
        });
    };
    settings_.set_save_failure_listener(
        [tell_not_saved](const std::string& why) { tell_not_saved("Settings", why); });
    corrections_->set_save_failure_listener(
        [tell_not_saved](const std::string& why) { tell_not_saved("Correction", why); });
    // Reads and failed writes finish on the store's worker; the open
    // settings window then shows the count again.
    corrections_->set_change_listener([this] {
        dispatcher_.post([this] {
            if (settings_ui_) {
                settings_ui_->refresh_correction_count();
            }
        });
    });
    corrections_->preload();

    settings_ui_ = std::make_unique<settings_ui::SettingsUi>(settings_ui::SettingsHooks{
        .settings = settings_,
        .corrections = *corrections_,
        .account = *account_,
        .start_binding_from_settings = [this] { start_binding_from_settings(); },
        .start_onboarding = [this](bool forced,
                                   const std::string& source) { start_onboarding(forced, source); },
        .start_onboarding_from_settings = [this] { start_onboarding_from_settings(); },
        .website_url = account::website_url_for(config_),
        .platform = std::string(account::os_type()),
        .owner = this,
        .open_url = {},
        .debug_console = {},
        .open_history_window = [this] { open_history_window(); },
        .starts_at_sign_in = [] { return platform::starts_at_sign_in(); },
        .set_start_at_sign_in = [](bool on) { platform::set_start_at_sign_in(on); },
    });

    settings_ui_->set_microphone_hooks(settings_ui::MicrophoneHooks{
        .list_microphones =
            [this] {
                std::vector<settings_ui::MicrophoneChoice> out;
                for (const auto& d : audio_->input_devices()) {
                    out.push_back({d.name, d.host_api});
                }
                return out;
            },
        .microphone_settings_changed = [this] { audio_->apply_microphone_settings(); },
    });

    recording_view_ = std::make_unique<PillRecordingView>(*pill_);
    audio_->set_view(recording_view_.get());
    audio_->set_detect_app_context([this] { return pipeline::detect_app_context(platform_); });

    dictation_workers_ = std::make_unique<WorkerPool>("Dictation worker failed", kDictationThreads,
                                                      [](const std::string& what) { log(what); });
    audio_->set_workers(dictation_workers_.get());
    history_ = std::make_unique<HistoryLinks>(HistoryLinks::Deps{
        paths_, settings_, dispatcher_, platform_, *pill_, *pill_port_, this, *dictation_workers_});
    paster_ = std::make_unique<ClipboardPaster>(dispatcher_, platform_);
    paster_->restore_clipboard = [this] { return settings_.get(settings::kRestoreClipboard); };
    pipeline_ = std::make_unique<pipeline::DictationPipeline>(pipeline::PipelineDeps{
        .proxy = account_->proxy(),
        .tokens = account_->token_source(),
        .send_telemetry =
            [this](const std::string& event, const std::string& details) {
                account_->send_telemetry(event, details);
            },
        .pill = *pill_port_,
        .paster = *paster_,
        .settings = settings_,
        .corrections = *corrections_,
        .paths = paths_,
        .recorder = &history_->recorder(),
    });
    live_upload_ = std::make_unique<pipeline::LiveUploadStarter>(
        account_->proxy(), account_->token_source(), settings_);
    audio_->set_recording_listener(live_upload_.get());
    history_->link(*pipeline_, *paster_);
    // Runs on a thread of the dictation workers.
    audio_->set_process_audio_rest([pipeline = pipeline_.get()](pipeline::Recording recording) {
        pipeline->process_audio_rest(std::move(recording));
    });

    auto& hooks = pill_->hooks();
    hooks.is_recording = [this] { return audio_->is_recording(); };
    hooks.current_volume = [this] { return static_cast<float>(audio_->current_volume()); };
    hooks.audio_arriving = [this] { return audio_->audio_arriving(); };
    hooks.cancel_recording = [this] { return audio_->cancel_recording(); };
    hooks.send_telemetry = [this](const std::string& event, const std::string& details) {
        account_->send_telemetry(event, details);
    };
    hooks.open_settings_window = [this] { open_settings_window(); };
    hooks.open_history_window = [this] { open_history_window(); };
    hooks.mode_unavailable_reason = [this](const std::string& mode_type) {
        return capabilities_.unavailable_reason(mode_type);
    };

    recording_control_ = std::make_unique<SessionRecordingControl>(*audio_);
    hotkey::BindingHooks binding_hooks;
    binding_hooks.set_info_label = [this](const std::string& text, hotkey::CaptureLabel look) {
        // "yellow" and the X11 named "gray" (#bebebe), not the SVG one (#808080).
        constexpr QColor kWaiting = ui::color("#ffff00");
        constexpr QColor kAtRest = ui::color("#bebebe");
        pill_->set_header_text(QString::fromStdString(text),
                               look == hotkey::CaptureLabel::waiting ? kWaiting : kAtRest);
    };
    binding_hooks.close_settings_window = [this] { settings_ui_->close_settings_window(); };
    binding_hooks.show_notice = [this](const std::string& text) {
        pill::show_pill_notice(*this, QString::fromStdString(text));
    };
    binding_hooks.expand_ui = [this] { pill_->expand_ui(); };
    binding_hooks.do_shrink = [this] { pill_->do_shrink(); };
    binding_hooks.set_wizard_hotkey_label = [this](const std::string& text) {
        if (onboarding_) {
            onboarding_->set_hotkey_label(text);
        }
    };
    binding_ = std::make_unique<hotkey::BindingCapture>(platform_, settings_, dispatcher_,
                                                        std::move(binding_hooks),
                                                        [this] { hotkey_->request_reregister(); });
    hooks.binding_active = [this] { return binding_->bind_mode.load(); };
    hotkey_ = std::make_unique<hotkey::HotkeyListener>(
        platform_, settings_, dispatcher_, *recording_control_,
        [this] { return binding_->bind_mode.load(); });
    hotkey_->set_on_taken([this] {
        pill_->show_notice(QString::fromStdString(hotkey::stored_hotkey_display(settings_)) +
                           QStringLiteral(" is taken by another app"));
    });

    onboarding_ = std::make_unique<onboarding::OnboardingWizard>(onboarding::WizardHooks{
        .settings = settings_,
        .dispatcher = dispatcher_,
        .account = *account_,
        .audio_error = [this] { return audio_->audio_error(); },
        .clear_audio_error = [this] { audio_->clear_audio_error(); },
        .init_audio_stream = [this] { init_audio_stream(); },
        .run_post_onboarding_checks = [this] { run_post_onboarding_checks(); },
        .start_binding = [this] { start_binding(); },
        .refresh_mode_button = [this] { pill_->refresh_mode_button(); },
        .settings_window = [this] { return settings_window(); },
        .hotkey_display = [this] { return hotkey::stored_hotkey_display(settings_); },
        .local_way_offered =
            [this] { return account::local_server_address(config_.tavaro_server).has_value(); },
        .wait_for_local_server =
            [this] {
                if (!local_server_) {
                    return std::string();
                }
                local_server_->start();
                return local_server_->wait_until_ready();
            },
    });
}

void TavaroApp::start_binding() {
    binding_->start_binding();
}

void TavaroApp::start_binding_from_settings() {
    binding_->start_binding_from_settings();
}

void TavaroApp::build_window() {
    pill::PillHooks hooks;
    hooks.quit_app = [this] { quit_app(); };
    hooks.compositor_running = [this] { return platform_.compositor_running(); };
    pill_ = std::make_unique<pill::Pill>(*this, settings_, std::move(hooks));
    pill_port_ = std::make_unique<UiPillPort>(dispatcher_, *pill_);
    pill_port_->set_signed_out_text([this] {
        return signed_out_notice_text(settings_, account::local_account_in_use(*account_));
    });
}

pipeline::PillPort& TavaroApp::pill_port() {
    return *pill_port_;
}

void TavaroApp::start() {
    start_hotkey_thread();
    dispatcher_.start();
    init_audio_stream();
    log(run_header_line(kAppVersion, std::time(nullptr), account_->server_url(),
                        audio_->device_name()));
    // After the run's first log line. Not needed while the user works with
    // another server; the wizard's local way starts it when chosen.
    const bool own_server =
        local_server_ && account::local_server_address(account_->server_url()).has_value();
    if (own_server) {
        local_server_->start();
    } else {
        // Asked at once; the app's own server is asked once it answers.
        account::fetch_server_capabilities_async(
            account_->proxy(), dispatcher_, account_->background(),
            [this](const account::ServerCapabilities& c) { apply_server_capabilities(c); });
    }
    QTimer::singleShot(300, this, [this] { startup_bootstrap(); });
}

// The notice is dealt with first, as the wizard must have its text before start_onboarding opens
// it. An unfinished onboarding ends the method there; the checks are then left to the wizard's
// hook.
void TavaroApp::startup_bootstrap() {
    if (!settings_reset_notice_.empty()) {
        // Reset settings always lead to the wizard, which says it on its
        // first page; the pill tells it when the wizard does not open.
        if (!settings_.get(settings::kOnboardingCompleted)) {
            onboarding_->set_welcome_notice(settings_reset_notice_);
        } else {
            pill::show_pill_notice(*this, QString::fromStdString(settings_reset_notice_));
        }
        settings_reset_notice_.clear();
    }
    if (!settings_.get(settings::kOnboardingCompleted)) {
        start_onboarding(true, "startup");
        return;
    }
    if (!account_->is_signed_in()) {
        // Only sets a timer, so the checks below begin before this dialog and go ahead without a
        // signed-in account.
        QTimer::singleShot(500, this, [this] { show_reauth_dialog(); });
    }
    run_post_onboarding_checks();
}

// Without microphone permission nothing further starts: the dialog's on_granted calls this method
// again, and the keep-alive and the update check begin only on a pass that finds the permission.
void TavaroApp::run_post_onboarding_checks() {
    if (!check_mic_permission()) {
        show_mic_permission_dialog();
        return;
    }
    // An active wizard holds the dialog back. Otherwise it comes due at 300 ms, after the two 200
    // ms calls below, which go ahead despite the error.
    if (has_audio_error() && !is_onboarding_active()) {
        QTimer::singleShot(300, this, [this] { show_audio_error_dialog(); });
    }
    // Both wait 200 ms; Qt runs equal timers in the order they were started.
    QTimer::singleShot(200, this, [this] { start_keepalive(); });
    QTimer::singleShot(200, this, [this] { check_for_update(); });
}

void TavaroApp::quit_app() {
    if (quitting_) {
        return;
    }
    quitting_ = true;
    stop_hotkey_thread();
    audio_->cancel_recording();
    stop_audio_stream();
    hide();
    // The dictations already stopped still paste, which needs this event
    // loop; once they are done, or at the deadline, the loop ends and the
    // destructors finish the rest.
    auto* wait = new QTimer(this);
    QElapsedTimer clock;
    clock.start();
    QObject::connect(wait, &QTimer::timeout, this, [this, wait, clock] {
        if (dictation_workers_->idle() || clock.hasExpired(quit_deadline.count())) {
            wait->stop();
            QCoreApplication::quit();
        }
    });
    wait->start(20);
}

void TavaroApp::closeEvent(QCloseEvent* event) {
    event->ignore();
    quit_app();
}

void TavaroApp::start_onboarding(bool forced, const std::string& source) {
    onboarding_->start(forced, source);
}
void TavaroApp::show_reauth_dialog() {
    // The local account signs itself in again; when it cannot, its server
    // is down, which no password typed here would change. The pill says so.
    if (account::local_account_in_use(*account_)) {
        return;
    }
    account_dialogs_->show_reauth_dialog();
}
bool TavaroApp::check_mic_permission() {
    return audio_->check_mic_permission();
}
void TavaroApp::show_mic_permission_dialog() {
    dialogs::show_mic_permission_dialog(
        this, {.check_mic_permission = [this] { return check_mic_permission(); },
               .on_granted = [this] { run_post_onboarding_checks(); },
               .open_microphone_settings = [this] { platform_.open_microphone_settings(); },
               // Ends the event loop without quit_app, as closing the main window would.
               .close_app =
                   [this] {
                       hide();
                       QCoreApplication::quit();
                   }});
}
void TavaroApp::show_audio_error_dialog() {
    dialogs::show_audio_error_dialog(this, *audio_, platform_, audio_->view());
}
void TavaroApp::start_keepalive() {
    account_->start_keepalive();
}
void TavaroApp::check_for_update() {
    account_->check_for_update(
        account::website_url_for(config_),
        [this](const nlohmann::json& metadata) { account_dialogs_->show_update_dialog(metadata); });
}
void TavaroApp::start_hotkey_thread() {
    hotkey_->start_hotkey_thread();
}
void TavaroApp::stop_hotkey_thread() {
    hotkey_->stop();
}
void TavaroApp::init_audio_stream() {
    audio_->init_audio_stream();
}
void TavaroApp::stop_audio_stream() {
    audio_->stop_audio_stream();
}
bool TavaroApp::has_audio_error() const {
    return audio_->has_audio_error();
}
bool TavaroApp::is_onboarding_active() const {
    return onboarding_ != nullptr && onboarding_->active;
}

void TavaroApp::open_settings_window() {
    settings_ui_->open_settings_window();
}
QWidget* TavaroApp::settings_window() const {
    return settings_ui_->window();
}
void TavaroApp::start_onboarding_from_settings() {
    start_onboarding(true, "settings");
}
void TavaroApp::open_history_window() {
    history_->open_history_window();
}

void TavaroApp::apply_server_capabilities(const account::ServerCapabilities& capabilities) {
    // Stored before anything else, because the pill's mode_unavailable_reason hook reads
    // capabilities_ and the cycling below has to judge by the new reply.
    capabilities_ = capabilities;
    const std::string stored = settings_.get(settings::kOutputMode);
    const std::string reason = capabilities_.unavailable_reason(stored);
    if (!reason.empty()) {
        // The pill's cycle passes over what the server cannot serve.
        pill_->cycle_mode_type();
        // Read again to see what the cycle did. With the reason "R." and a move to a mode labelled
        // B, the notice is "R. Switched to B."; if the cycle left the mode as it was, no notice is
        // shown.
        const std::string now = settings_.get(settings::kOutputMode);
        if (now != stored) {
            const QString text = QString::fromStdString(reason) + QStringLiteral(" Switched to ") +
                                 pill::mode_type_label(now) + QStringLiteral(".");
            // As the pill's own notices, the log keeps what the user was told.
            log("Notice: " + text.toStdString());
            pill::show_pill_notice(*this, text);
        }
    }
    pill_->refresh_mode_type_button();
}

}  // namespace tavaro
