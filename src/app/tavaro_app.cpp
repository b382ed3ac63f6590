#include "app/tavaro_app.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "app/clipboard_paster.h"
#include "app/subsystem_links.h"
#include "app/ui_pill_port.h"
#include "audio/audio_session.h"
#include "core/diagnostic_log.h"
#include "hotkey/binding_capture.h"
#include "hotkey/hotkey_listener.h"
#include "hotkey/key_tables.h"
#include "hotkey/stored_hotkey.h"
#include "pipeline/app_context.h"
#include "pipeline/dictation_pipeline.h"
#include "platform/platform.h"
#include "textfix/corrections_store.h"
#include "ui/dialogs/audio_error_dialog.h"
#include "ui/dialogs/mic_permission_dialog.h"
#include "ui/onboarding/onboarding_wizard.h"
#include "ui/pill/pill.h"
#include "ui/settings/settings_ui.h"
#include "ui/settings/settings_window.h"

namespace tavaro {

TavaroApp::TavaroApp(AppConfig config, DataPaths paths, platform::Platform& platform)
    : QWidget(nullptr),
      _config(std::move(config)),
      _paths(std::move(paths)),
      _platform(platform),
      _settings(_paths.SETTINGS_PATH, platform.token_protector()),
      _dispatcher(this) {
    setWindowTitle(QStringLiteral("Tavaro"));
    // The pill is a tool window, which Qt does not count: closing the last
    // other window (the wizard, a dialog) would end the application. It ends
    // through quit_app only.
    QGuiApplication::setQuitOnLastWindowClosed(false);

    _settings.load_settings();

    // The one place a stored hotkey is checked: a hotkey without a usable
    // main key could never be pressed, so it falls back to F9.
    if (hotkey::_is_invalid_hotkey(_settings.get_string_list("hotkey_keys"))) {
        _settings.set("hotkey_keys", SettingsStore::Map::array({"Key.f9"}));
        try {
            _settings.save_settings();
        } catch (const std::exception& e) {
            debug_console(std::string("Saving the repaired hotkey failed: ") + e.what());
        }
    }

    // Builds the chimes; the microphone opens later, in start().
    _audio = std::make_unique<audio::AudioSession>(_settings, _dispatcher, _platform);
    _audio->set_show_audio_error_dialog([this] { show_audio_error_dialog(); });

    _build_window();
    _link_subsystems();
}

TavaroApp::~TavaroApp() {
    // The listener and the capture poll read the other subsystems: end them first.
    _hotkey.reset();
    _binding.reset();
}

void TavaroApp::_link_subsystems() {
    _corrections = std::make_unique<textfix::CorrectionsStore>(
        _paths.CORRECTIONS_PATH, [](std::string_view line) { debug_console(line); });

    _settings_ui = std::make_unique<settings_ui::SettingsUi>(settings_ui::SettingsHooks{
        .settings = _settings,
        .corrections = *_corrections,
        .account = *_account,
        .start_binding_from_settings = [this] { start_binding_from_settings(); },
        .start_onboarding = [this](bool forced,
                                   const std::string& source) { start_onboarding(forced, source); },
        .start_onboarding_from_settings = [this] { _start_onboarding_from_settings(); },
        .website_url = std::string(account::website_url()),
        .platform = std::string(account::os_type()),
        .owner = this,
        .open_url = {},
        .debug_console = {},
    });

    _recording_view = std::make_unique<PillRecordingView>(*_pill);
    _audio->set_view(_recording_view.get());
    _audio->set_detect_app_context([this] { return pipeline::detect_app_context(_platform); });

    _paster = std::make_unique<ClipboardPaster>(_dispatcher, _platform);
    _pipeline = std::make_unique<pipeline::DictationPipeline>(pipeline::PipelineDeps{
        .proxy = _account->proxy(),
        .tokens = _account->token_source(),
        .send_telemetry =
            [this](const std::string& event, const std::string& details) {
                _account->_send_telemetry(event, details);
            },
        .pill = *_pill_port,
        .paster = *_paster,
        .settings = _settings,
        .corrections = *_corrections,
        .paths = _paths,
        .cancel_requested = _audio->cancel_flag(),
    });
    // Runs on the recording's own worker thread.
    _audio->set_process_audio_rest([pipeline = _pipeline.get()](audio::Recording recording) {
        pipeline->_process_audio_rest(pipeline::Recording{
            .frames = std::move(recording.frames),
            .sample_rate = recording.sample_rate,
            .target_context = recording.target_context.empty() ? std::string("general")
                                                               : recording.target_context,
        });
    });

    auto& hooks = _pill->hooks();
    hooks.is_recording = [this] { return _audio->is_recording(); };
    hooks.current_volume = [this] { return static_cast<float>(_audio->current_volume()); };
    hooks.cancel_recording = [this] { return _audio->cancel_recording(); };
    hooks.send_telemetry = [this](const std::string& event, const std::string& details) {
        _account->_send_telemetry(event, details);
    };
    hooks.open_settings_window = [this] { open_settings_window(); };

    _recording_control = std::make_unique<SessionRecordingControl>(*_audio);
    hotkey::BindingHooks binding_hooks;
    binding_hooks.set_info_label = [this](const std::string& text, const std::string& color) {
        _pill->set_header_text(QString::fromStdString(text), QColor(QString::fromStdString(color)));
    };
    binding_hooks.close_settings_window = [this] { _settings_ui->close_settings_window(); };
    binding_hooks.expand_ui = [this] { _pill->expand_ui(); };
    binding_hooks._do_shrink = [this] { _pill->_do_shrink(); };
    binding_hooks.set_wizard_hotkey_label = [this](const std::string& text) {
        if (_onboarding) {
            _onboarding->_set_wizard_hotkey_label(text);
        }
    };
    _binding = std::make_unique<hotkey::BindingCapture>(_platform, _settings, _dispatcher,
                                                        std::move(binding_hooks),
                                                        [this] { _hotkey->request_reregister(); });
    hooks.binding_active = [this] { return _binding->bind_mode.load(); };
    _hotkey = std::make_unique<hotkey::HotkeyListener>(
        _platform, _settings, _dispatcher, *_recording_control,
        [this] { return _binding->bind_mode.load(); });

    _onboarding = std::make_unique<onboarding::OnboardingWizard>(onboarding::WizardHooks{
        .settings = _settings,
        .dispatcher = _dispatcher,
        .account = *_account,
        .audio_error = [this] { return _audio->audio_error(); },
        .clear_audio_error = [this] { _audio->clear_audio_error(); },
        .init_audio_stream = [this] { init_audio_stream(); },
        .run_post_onboarding_checks = [this] { _run_post_onboarding_checks(); },
        .start_binding = [this] { start_binding(); },
        .refresh_mode_button = [this] { _pill->refresh_mode_button(); },
        .settings_window = [this] { return settings_window(); },
        .hotkey_display = [this] { return hotkey::stored_hotkey_display(_settings); },
    });
}

void TavaroApp::start_binding() {
    _binding->start_binding();
}

void TavaroApp::start_binding_from_settings() {
    _binding->start_binding_from_settings();
}

void TavaroApp::_build_window() {
    pill::PillHooks hooks;
    hooks.quit_app = [this] { quit_app(); };
    hooks.compositor_running = [this] { return _platform.compositor_running(); };
    _pill = std::make_unique<pill::Pill>(*this, _settings, std::move(hooks));
    _pill_port = std::make_unique<UiPillPort>(_dispatcher, *_pill);
}

pipeline::PillPort& TavaroApp::pill_port() {
    return *_pill_port;
}

void TavaroApp::start() {
    _start_hotkey_thread();
    _dispatcher.start();
    init_audio_stream();
    QTimer::singleShot(300, this, [this] { _startup_bootstrap(); });
}

void TavaroApp::_startup_bootstrap() {
    if (!_settings.get_bool("onboarding_completed", false)) {
        start_onboarding(true, "startup");
        return;
    }
    if (_settings.get_string("auth_token").empty()) {
        QTimer::singleShot(500, this, [this] { _show_reauth_dialog(); });
    }
    _run_post_onboarding_checks();
}

void TavaroApp::_run_post_onboarding_checks() {
    if (!_check_mic_permission()) {
        _show_mic_permission_dialog();
        return;
    }
    if (has_audio_error() && !is_onboarding_active()) {
        QTimer::singleShot(300, this, [this] { show_audio_error_dialog(); });
    }
    // Both wait 200 ms; Qt runs equal timers in the order they were started.
    QTimer::singleShot(200, this, [this] { _start_keepalive(); });
    QTimer::singleShot(200, this, [this] { _check_for_update(); });
}

void TavaroApp::quit_app() {
    _stop_audio_stream();
    _stop_hotkey_thread();
    hide();
    std::fflush(nullptr);
    // No thread is joined: dictations, timers and background requests end
    // with the process, and the system releases the hotkey.
    std::_Exit(0);
}

void TavaroApp::closeEvent(QCloseEvent* event) {
    event->ignore();
    quit_app();
}

void TavaroApp::start_onboarding(bool forced, const std::string& source) {
    _onboarding->start_onboarding(forced, source);
}
void TavaroApp::_show_reauth_dialog() {
    _account_dialogs->_show_reauth_dialog();
}
bool TavaroApp::_check_mic_permission() {
    return _audio->_check_mic_permission();
}
void TavaroApp::_show_mic_permission_dialog() {
    dialogs::_show_mic_permission_dialog(
        this, {.check_mic_permission = [this] { return _check_mic_permission(); },
               .on_granted = [this] { _run_post_onboarding_checks(); },
               .open_microphone_settings = [this] { _platform.open_microphone_settings(); },
               // Ends the event loop without quit_app, as closing the main window would.
               .close_app =
                   [this] {
                       hide();
                       QCoreApplication::quit();
                   }});
}
void TavaroApp::show_audio_error_dialog() {
    dialogs::show_audio_error_dialog(this, *_audio, _platform, _audio->view());
}
void TavaroApp::_start_keepalive() {
    _account->_start_keepalive();
}
void TavaroApp::_check_for_update() {
    _account->_check_for_update(std::string(account::website_url()),
                                [this](const nlohmann::json& metadata) {
                                    _account_dialogs->_show_update_dialog(metadata);
                                });
}
void TavaroApp::_start_hotkey_thread() {
    _hotkey->_start_hotkey_thread();
}
void TavaroApp::_stop_hotkey_thread() {
    _hotkey->stop();
}
void TavaroApp::init_audio_stream() {
    _audio->init_audio_stream();
}
void TavaroApp::_stop_audio_stream() {
    _audio->_stop_audio_stream();
}
bool TavaroApp::has_audio_error() const {
    return _audio->has_audio_error();
}
bool TavaroApp::is_onboarding_active() const {
    return _onboarding != nullptr && _onboarding->onboarding_active;
}

void TavaroApp::open_settings_window() {
    _settings_ui->open_settings_window();
}
QWidget* TavaroApp::settings_window() const {
    return _settings_ui->window();
}
void TavaroApp::_start_onboarding_from_settings() {
    start_onboarding(true, "settings");
}

}  // namespace tavaro
