#include "app/tavaro_app.h"

#include <QCloseEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QIcon>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>
#include <cstdlib>

#include "app/diagnostic_log.h"
#include "hotkey/key_tables.h"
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

    _build_window();
}

TavaroApp::~TavaroApp() = default;

void TavaroApp::_build_window() {
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool |
                   Qt::WindowDoesNotAcceptFocus);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowOpacity(0.8);

    constexpr int base_width = 78;
    constexpr int pill_height = 20;
    int x_pos = 0;
    int y_pos = 0;
    if (const QScreen* screen = QGuiApplication::primaryScreen(); screen != nullptr) {
        const QRect g = screen->geometry();
        x_pos = g.width() / 2 - base_width / 2;
        y_pos = g.height() - 80;
    }
    setGeometry(x_pos, y_pos, base_width, pill_height);

    const QIcon icon(QStringLiteral("tavaro.ico"));
    if (!icon.isNull()) {
        setWindowIcon(icon);
    }

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* status_frame = new QFrame(this);
    status_frame->setObjectName(QStringLiteral("status_frame"));
    status_frame->setStyleSheet(QStringLiteral(
        "#status_frame { background: #151515; border: 1px solid #1a7a1a; border-radius: 10px; }"));
    layout->addWidget(status_frame);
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
    return !_platform.microphone_access_denied();
}
void TavaroApp::_show_mic_permission_dialog() {
    _not_built("_show_mic_permission_dialog");
}
void TavaroApp::show_audio_error_dialog() {
    _not_built("show_audio_error_dialog");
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
    _not_built("init_audio_stream");
}
void TavaroApp::_stop_audio_stream() {}
bool TavaroApp::has_audio_error() const {
    return false;
}
bool TavaroApp::is_onboarding_active() const {
    return false;
}

}  // namespace tavaro
