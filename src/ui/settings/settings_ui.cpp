/*
 * Opens the one settings window from a snapshot of the stored settings and carries out what its
 * signals ask for. On opening, values go from the stores into a SettingsView and then into the
 * widgets; later only the corrections count is pushed to the window again. The window pointer is a
 * QPointer that is also cleared by hand on closing, so code that uses the window tests it first.
 * Failures of saving, signing out and deleting are caught and reported here, because an exception
 * must not leave a slot for Qt's event loop.
 */
#include "ui/settings/settings_ui.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <filesystem>

#include "account/account.h"
#include "account/local_account.h"
#include "core/diagnostic_log.h"
#include "core/settings_store.h"
#include "hotkey/key_tables.h"
#include "hotkey/stored_hotkey.h"
#include "textfix/corrections_store.h"
#include "ui/settings/correction_count.h"
#include "ui/settings/feedback_url.h"
#include "ui/settings/history_section.h"
#include "ui/settings/settings_window.h"

namespace tavaro::settings_ui {
namespace {

// Text of blanks alone comes back empty, which add_correction and feedback_page_url treat as
// nothing entered.
std::string trimmed(const QString& text) {
    return text.trimmed().toStdString();
}

}  // namespace

// The two hooks filled in here are later called without a test; the optional ones left empty are
// tested before use.
SettingsUi::SettingsUi(SettingsHooks hooks, QObject* parent)
    : QObject(parent), hooks_(std::move(hooks)) {
    if (!hooks_.open_url) {
        hooks_.open_url = [](const std::string& url) {
            // feedback_url has already written the %XX escapes, so the address is parsed as
            // encoded bytes.
            return QDesktopServices::openUrl(QUrl::fromEncoded(QByteArray::fromStdString(url)));
        };
    }
    if (!hooks_.debug_console) {
        hooks_.debug_console = [](std::string_view line) { debug_console(line); };
    }
}

SettingsUi::~SettingsUi() = default;

SettingsWindow* SettingsUi::window() const {
    return settings_window_;
}

void SettingsUi::open_settings_window() {
    // An open window is only brought to the front; its values are not read again.
    if (settings_window_) {
        settings_window_->show();
        settings_window_->raise();
        settings_window_->activateWindow();
        return;
    }
    SettingsView view;
    view.hotkey_display = QString::fromStdString(hotkey::stored_hotkey_display(hooks_.settings));
    view.chime_enabled = hooks_.settings.get(settings::kChimeEnabled);
    view.user_email = QString::fromStdString(hooks_.settings.get(settings::kUserEmail));
    view.local_account = account::local_account_in_use(hooks_.account);
    // The box needs both hooks, one to read and one to write. The next line asks for the state
    // only when both are set.
    view.start_at_sign_in_available = hooks_.starts_at_sign_in && hooks_.set_start_at_sign_in;
    view.start_at_sign_in = view.start_at_sign_in_available && hooks_.starts_at_sign_in();
    view.correction_count = count_text();

    auto* w = new SettingsWindow(hooks_.owner, view);
    // The section gets the microphone hooks as they are now, so set_microphone_hooks has to be
    // called before the window opens.
    w->add_section(new MicrophoneSection(hooks_.settings, microphone_hooks_));
    settings_window_ = w;
    w->add_section(QStringLiteral("History"),
                   new HistorySection(hooks_.settings, hooks_.open_history_window));
    connect(w, &SettingsWindow::closed, this, [this, w] {
        // A closed window is deleted only later, so the QPointer alone would still find it and a
        // quick reopening would raise a dying window. The comparison keeps a late signal from
        // clearing the pointer to a newer one.
        if (settings_window_ == w) {
            settings_window_ = nullptr;
        }
    });
    connect(w, &SettingsWindow::change_requested, this, [this] {
        if (hooks_.start_binding_from_settings) {
            hooks_.start_binding_from_settings();
        }
    });
    connect(w, &SettingsWindow::chime_toggled, this, &SettingsUi::set_chime);
    connect(w, &SettingsWindow::add_requested, this, &SettingsUi::add_correction);
    connect(w, &SettingsWindow::clear_requested, this, &SettingsUi::clear_corrections);
    connect(w, &SettingsWindow::signout_requested, this, &SettingsUi::do_signout);
    connect(w, &SettingsWindow::sign_in_requested, this, [this] {
        if (hooks_.start_onboarding_from_settings) {
            hooks_.start_onboarding_from_settings();
        }
    });
    connect(w, &SettingsWindow::start_at_sign_in_toggled, this, [this](bool on) {
        try {
            // Called without a test: the box that sends this signal exists only when both start-up
            // hooks are set.
            hooks_.set_start_at_sign_in(on);
        } catch (const std::exception& e) {
            log(std::string("Changing the start at sign-in failed: ") + e.what());
        }
    });
    connect(w, &SettingsWindow::feedback_requested, this, &SettingsUi::open_feedback);
    connect(w, &SettingsWindow::rerun_requested, this, [this] {
        if (hooks_.start_onboarding_from_settings) {
            hooks_.start_onboarding_from_settings();
        }
    });

    const QScreen* screen = hooks_.owner != nullptr ? hooks_.owner->screen() : nullptr;
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    const QSize size = screen != nullptr ? screen->geometry().size() : QSize(0, 0);
    // For a size of 1920x1080 this gives x = 960 - 440 = 520 and y = 540 - 335 = 205.
    w->move(size.width() / 2 - SettingsWindow::kWidth / 2,
            size.height() / 2 - SettingsWindow::kHeight / 2);
    w->show();
    w->activateWindow();
}

void SettingsUi::close_settings_window() {
    if (SettingsWindow* w = settings_window_) {
        // Cleared before the close, so that anything run by it already finds no open window.
        settings_window_ = nullptr;
        w->close();
    }
}

std::string SettingsUi::feedback_page_url() const {
    const std::string email =
        trimmed(QString::fromStdString(hooks_.settings.get(settings::kUserEmail)));
    return feedback_url(hooks_.website_url, hooks_.platform, email);
}

void SettingsUi::open_feedback() {
    if (!hooks_.open_url(feedback_page_url())) {
        log("Could not open the feedback page in the web browser");
    }
}

void SettingsUi::do_signout() {
    try {
        hooks_.account.sign_out(/*reset_onboarding=*/true);
    } catch (const std::exception& e) {
        // The session is already gone from memory; only the file keeps it
        // until the next save succeeds.
        log(std::string("Saving the sign-out failed: ") + e.what());
    }
    // The window does not refresh its account row, so it is closed even when saving the sign-out
    // failed.
    close_settings_window();
    // With `this` as context, the timer does nothing if the SettingsUi is destroyed during the
    // wait.
    QTimer::singleShot(kSignoutOnboardingDelayMs, this, [this] {
        if (hooks_.start_onboarding) {
            hooks_.start_onboarding(true, "startup");
        }
    });
}

void SettingsUi::add_correction() {
    SettingsWindow* w = settings_window_;
    if (w == nullptr) {
        return;
    }
    const std::string wrong = trimmed(w->wrong_entry()->text());
    const std::string correct = trimmed(w->correct_entry()->text());
    // With either side blank nothing is stored, and both entries keep their text for the user to
    // complete.
    if (wrong.empty() || correct.empty()) {
        return;
    }
    // In use and counted at once; the store writes it on its own thread. A
    // failed write is told by the store's listener, and the count shown
    // again without it.
    hooks_.corrections.save_user_correction(wrong, correct);
    w->wrong_entry()->clear();
    w->correct_entry()->clear();
    w->set_correction_count(count_text());
}

void SettingsUi::clear_corrections() {
    try {
        // The file goes first: if deleting it throws, the corrections in memory and the count
        // shown stay as they were. A file that does not exist is no error, and the clearing goes
        // on.
        std::filesystem::remove(hooks_.corrections.path());
    } catch (const std::exception& e) {
        hooks_.debug_console(std::string("Clear corrections error: ") + e.what());
        return;
    }
    hooks_.corrections.forget_user_corrections();
    if (settings_window_) {
        settings_window_->set_correction_count(QString::fromStdString(correction_count_text(0)));
    }
}

void SettingsUi::set_chime(bool enabled) {
    // Set before the save and not taken back when the save fails.
    hooks_.settings.set(settings::kChimeEnabled, enabled);
    try {
        hooks_.settings.save_settings();
    } catch (const std::exception& e) {
        log(std::string("Saving settings failed: ") + e.what());
    }
}

void SettingsUi::refresh_correction_count() {
    // With no window open there is nothing to do, as the next opening reads the count itself.
    if (settings_window_) {
        settings_window_->set_correction_count(count_text());
    }
}

QString SettingsUi::count_text() const {
    return QString::fromStdString(
        correction_count_text(hooks_.corrections.user_correction_count()));
}

}  // namespace tavaro::settings_ui
