#include "app/tavaro_app.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "app/diagnostic_log.h"
#include "audio/audio_error_dialog.h"
#include "audio/audio_session.h"
#include "audio/mic_permission_dialog.h"
#include "hotkey/key_tables.h"
#include "pill/pill.h"
#include "pill/ui_pill_port.h"
#include "platform/platform.h"

namespace tavaro {
namespace {

void _not_built(const char* entry) {
    debug_console(std::string(entry) + ": not built yet");
}

}  // namespace

TavaroApp::TavaroApp(AppConfig config, DataPaths paths, platform::Platform& platform)
    : QWidget(nullptr),
      _config(std::move(config)),
      _paths(std::move(paths)),
      _platform(platform),
      _settings(_paths.SETTINGS_PATH, platform.token_protector()),
      _dispatcher(this) {
    setWindowTitle(QStringLiteral("Tavaro"));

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
}

TavaroApp::~TavaroApp() = default;

void TavaroApp::_build_window() {
    pill::PillHooks hooks;
    hooks.quit_app = [this] { quit_app(); };
    hooks.compositor_running = [this] { return _platform.compositor_running(); };
    _pill = std::make_unique<pill::Pill>(*this, _settings, std::move(hooks));
    _pill_port = std::make_unique<pill::UiPillPort>(_dispatcher, *_pill);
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

void TavaroApp::start_onboarding(bool /*forced*/, const std::string& /*source*/) {
    _not_built("start_onboarding");
}
void TavaroApp::_show_reauth_dialog() {
    _account_dialogs->_show_reauth_dialog();
}
bool TavaroApp::_check_mic_permission() {
    return _audio->_check_mic_permission();
}
void TavaroApp::_show_mic_permission_dialog() {
    audio::_show_mic_permission_dialog(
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
    audio::show_audio_error_dialog(this, *_audio, _platform, _audio->view());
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
    _not_built("_start_hotkey_thread");
}
void TavaroApp::_stop_hotkey_thread() {}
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
    return false;
}

}  // namespace tavaro
