#include "ui/settings/settings_ui.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <filesystem>

#include "account/account.h"
#include "core/diagnostic_log.h"
#include "core/settings_store.h"
#include "hotkey/key_tables.h"
#include "hotkey/stored_hotkey.h"
#include "textfix/corrections_store.h"
#include "ui/settings/correction_count.h"
#include "ui/settings/feedback_url.h"
#include "ui/settings/settings_window.h"

namespace tavaro::settings_ui {
namespace {

std::string _trimmed(const QString& text) {
    return text.trimmed().toStdString();
}

}  // namespace

SettingsUi::SettingsUi(SettingsHooks hooks, QObject* parent)
    : QObject(parent), _hooks(std::move(hooks)) {
    if (!_hooks.open_url) {
        _hooks.open_url = [](const std::string& url) {
            return QDesktopServices::openUrl(QUrl::fromEncoded(QByteArray::fromStdString(url)));
        };
    }
    if (!_hooks.debug_console) {
        _hooks.debug_console = [](std::string_view line) { debug_console(line); };
    }
}

SettingsUi::~SettingsUi() = default;

SettingsWindow* SettingsUi::window() const {
    return settings_window;
}

void SettingsUi::open_settings_window() {
    if (settings_window) {
        settings_window->show();
        settings_window->raise();
        settings_window->activateWindow();
        return;
    }
    SettingsView view;
    view.hotkey_display = QString::fromStdString(hotkey::stored_hotkey_display(_hooks.settings));
    view.chime_enabled = _hooks.settings.get_bool("hotkey_sound_enabled", true);
    view.user_email = QString::fromStdString(_hooks.settings.get_string("user_email"));
    view.correction_count = _count_text();

    auto* w = new SettingsWindow(_hooks.owner, view);
    settings_window = w;
    connect(w, &SettingsWindow::closed, this, [this, w] {
        if (settings_window == w) {
            settings_window = nullptr;
        }
    });
    connect(w, &SettingsWindow::change_requested, this, [this] {
        if (_hooks.start_binding_from_settings) {
            _hooks.start_binding_from_settings();
        }
    });
    connect(w, &SettingsWindow::chime_toggled, this, &SettingsUi::_set_chime);
    connect(w, &SettingsWindow::add_requested, this, &SettingsUi::_add_correction);
    connect(w, &SettingsWindow::clear_requested, this, &SettingsUi::_clear_corrections);
    connect(w, &SettingsWindow::signout_requested, this, &SettingsUi::_do_signout);
    connect(w, &SettingsWindow::feedback_requested, this, &SettingsUi::open_feedback);
    connect(w, &SettingsWindow::rerun_requested, this, [this] {
        if (_hooks.start_onboarding_from_settings) {
            _hooks.start_onboarding_from_settings();
        }
    });

    const QScreen* screen = _hooks.owner != nullptr ? _hooks.owner->screen() : nullptr;
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    const QSize size = screen != nullptr ? screen->geometry().size() : QSize(0, 0);
    w->move(size.width() / 2 - SettingsWindow::WIDTH / 2,
            size.height() / 2 - SettingsWindow::HEIGHT / 2);
    w->show();
    w->activateWindow();
}

void SettingsUi::close_settings_window() {
    if (SettingsWindow* w = settings_window) {
        settings_window = nullptr;
        w->close();
    }
}

std::string SettingsUi::_feedback_url() const {
    const std::string email =
        _trimmed(QString::fromStdString(_hooks.settings.get_string("user_email")));
    return feedback_url(_hooks.website_url, _hooks.platform, email);
}

void SettingsUi::open_feedback() {
    if (!_hooks.open_url(_feedback_url())) {
        _log("Could not open the feedback page in the web browser");
    }
}

void SettingsUi::_do_signout() {
    try {
        _hooks.account._sign_out(/*reset_onboarding=*/true);
    } catch (const std::exception& e) {
        // The session is already gone from memory; only the file keeps it
        // until the next save succeeds.
        _log(std::string("Saving the sign-out failed: ") + e.what());
    }
    close_settings_window();
    QTimer::singleShot(SIGNOUT_ONBOARDING_DELAY_MS, this, [this] {
        if (_hooks.start_onboarding) {
            _hooks.start_onboarding(true, "startup");
        }
    });
}

void SettingsUi::_add_correction() {
    SettingsWindow* w = settings_window;
    if (w == nullptr) {
        return;
    }
    const std::string wrong = _trimmed(w->wrong_entry()->text());
    const std::string correct = _trimmed(w->correct_entry()->text());
    if (wrong.empty() || correct.empty()) {
        return;
    }
    // A failed save is not shown: the count read below simply stays as it was.
    _hooks.corrections._save_user_correction(wrong, correct);
    w->wrong_entry()->clear();
    w->correct_entry()->clear();
    w->set_correction_count(_count_text());
}

void SettingsUi::_clear_corrections() {
    try {
        std::filesystem::remove(_hooks.corrections.path());
    } catch (const std::exception& e) {
        _hooks.debug_console(std::string("Clear corrections error: ") + e.what());
        return;
    }
    _hooks.corrections.drop_cache();
    if (settings_window) {
        settings_window->set_correction_count(QString::fromStdString(correction_count_text(0)));
    }
}

void SettingsUi::_set_chime(bool enabled) {
    _hooks.settings.set("hotkey_sound_enabled", enabled);
    try {
        _hooks.settings.save_settings();
    } catch (const std::exception& e) {
        _log(std::string("Saving settings failed: ") + e.what());
    }
}

QString SettingsUi::_count_text() const {
    return QString::fromStdString(
        correction_count_text(count_user_corrections(_hooks.corrections.path())));
}

}  // namespace tavaro::settings_ui
