/*
 * Builds the sign-in, update and release notes windows in code and wires their buttons. The
 * helpers at the top give them a common frame, fonts and button style. Only the sign-in window is
 * remembered between calls; do_signin finds its fields again by object name, sends them to the
 * account, saves the answer and closes the window, or shows the error in it. The update window
 * leads on to the release notes or to the download address, which goes through an opener that the
 * caller can replace.
 */
#include "ui/dialogs/account_dialogs.h"

#include "ui/common/fonts.h"

#include <QDesktopServices>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <exception>

#include "account/account.h"
#include "account/auth_errors.h"
#include "account/update_check.h"
#include "core/app_config.h"
#include "core/settings_store.h"
#include "ui/dialogs/dialog_placement.h"

namespace tavaro::dialogs {
namespace {

// A size of 0 keeps the toolkit's default size.
QFont font(int point_size, bool bold = false) {
    // Qt accepts only point sizes above zero, so 0 takes the branch below, which sets the families
    // and weight but leaves the size alone.
    if (point_size > 0) {
        return ui::font(point_size, bold);
    }
    QFont f;
    f.setFamilies(ui::font_families());
    f.setBold(bold);
    return f;
}

// The owner is the Qt parent, so it destroys any window still open when it goes, while the
// Qt::Window flag keeps the dialog a separate top-level window. Naming the hints one by one leaves
// out the minimise and maximise buttons. WA_DeleteOnClose frees the window once it is closed, so
// callers must not keep a raw pointer to it past that.
QDialog* owned_window(QWidget* owner, const QString& title, int width, int height) {
    auto* d = new QDialog(owner, Qt::Window | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint |
                                     Qt::WindowCloseButtonHint);
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->setWindowTitle(title);
    d->setFixedSize(width, height);
    d->setFont(font(0));
    d->setPalette(dark_dialog_palette());
    d->setAutoFillBackground(true);
    return d;
}

// A height of 0 leaves the height to the style and the layout, and a null fill keeps the toolkit's
// own button look; hover is used only together with fill. The button has no parent yet and gets
// one when its layout is attached to a window.
QPushButton* button(const QString& text, const QString& object_name, int width, int height,
                    const char* fill, const char* hover) {
    auto* b = new QPushButton(text);
    b->setObjectName(object_name);
    b->setFixedWidth(width);
    if (height > 0) {
        b->setFixedHeight(height);
    }
    if (fill != nullptr) {
        b->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none;"
                                        " border-radius: 6px; padding: 4px; }"
                                        " QPushButton:hover { background: %2; }")
                             .arg(QLatin1String(fill), QLatin1String(hover)));
    }
    return b;
}

// Replaces the label's whole style sheet, so anything but the colour that was set through it is
// lost. The font was set with setFont and is not part of the sheet.
void set_status(QLabel* label, const QString& text, const char* colour) {
    label->setText(text);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(colour)));
}

}  // namespace

// The owner is not passed on as the QObject parent, so it does not delete this object; whoever
// created it does. The account is held by reference and has to outlive this object.
AccountDialogs::AccountDialogs(QWidget* owner, account::Account& account, std::string website_url,
                               UrlOpener open_url)
    : QObject(nullptr),
      owner_(owner),
      account_(account),
      website_url_(std::move(website_url)),
      open_url_(std::move(open_url)) {
    // An empty opener, the default argument, is replaced by the desktop's own browser call. From
    // here on open_url_ can be called without a check.
    if (!open_url_) {
        open_url_ = [](const std::string& url) {
            return QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
        };
    }
}

void AccountDialogs::show_reauth_dialog() {
    // Raising the existing window keeps what the user has typed so far. The QPointer turns null
    // when the dialog is destroyed, so a later call builds a new one.
    if (reauth_) {
        reauth_->show();
        reauth_->raise();
        reauth_->activateWindow();
        return;
    }
    QDialog* d = owned_window(owner_, QStringLiteral("Tavaro \u2014 Sign In"), 380, 300);
    d->setObjectName(QStringLiteral("reauth_dialog"));
    auto* layout = new QVBoxLayout(d);
    layout->setContentsMargins(0, 0, 0, 0);
    // With no automatic spacing, the gaps are exactly the addSpacing calls further down.
    layout->setSpacing(0);

    // Nothing stored at all means the user signed out on purpose (or never
    // signed in): there is no session that could have expired.
    const bool signed_out = account_.settings().get(settings::kAccessToken).empty() &&
                            account_.settings().get(settings::kRefreshToken).empty();
    // Both tokens must be empty for the plain "Sign in" wording. If just one of them is still
    // stored, the text says that the session expired.
    auto* title =
        new QLabel(signed_out ? QStringLiteral("Sign in") : QStringLiteral("Session expired"));
    title->setObjectName(QStringLiteral("reauth_title"));
    title->setFont(font(16, true));
    auto* subtitle = new QLabel(signed_out ? QStringLiteral("Please sign in to continue.")
                                           : QStringLiteral("Please sign in again to continue."));
    subtitle->setObjectName(QStringLiteral("reauth_subtitle"));
    subtitle->setFont(font(11));
    subtitle->setStyleSheet(QStringLiteral("color: #8b949e;"));

    auto* email = new QLineEdit;
    email->setObjectName(QStringLiteral("email_entry"));
    email->setPlaceholderText(QStringLiteral("Email"));
    email->setFixedSize(280, 36);
    email->setStyleSheet(QLatin1String(kDarkFieldStyle));
    // Filling in the stored address leaves only the password to type; without one the placeholder
    // shows.
    const std::string stored_email = account_.settings().get(settings::kUserEmail);
    if (!stored_email.empty()) {
        email->setText(QString::fromStdString(stored_email));
    }
    auto* password = new QLineEdit;
    password->setObjectName(QStringLiteral("password_entry"));
    password->setPlaceholderText(QStringLiteral("Password"));
    password->setFixedSize(280, 36);
    password->setEchoMode(QLineEdit::Password);
    // The masking character is "*" rather than the style's bullet.
    password->setStyleSheet(QLatin1String(kDarkFieldStyle) +
                            QStringLiteral(" QLineEdit { lineedit-password-character: 42; }"));

    auto* status = new QLabel;
    status->setObjectName(QStringLiteral("status_label"));
    status->setFont(font(10));
    status->setStyleSheet(QStringLiteral("color: #f85149;"));
    // A service's message may take two lines; it must not widen the window.
    status->setWordWrap(true);
    // Word wrap needs a width to break at, and 320 leaves 30 on each side of the 380 wide window.
    status->setFixedWidth(320);
    status->setAlignment(Qt::AlignCenter);

    auto* signin = button(QStringLiteral("Sign In"), QStringLiteral("signin_button"), 280, 36,
                          "#2d6bb0", "#3e7fc8");

    layout->addSpacing(24);
    layout->addWidget(title, 0, Qt::AlignHCenter);
    layout->addSpacing(4);
    layout->addWidget(subtitle, 0, Qt::AlignHCenter);
    layout->addSpacing(16 + 4);
    layout->addWidget(email, 0, Qt::AlignHCenter);
    layout->addSpacing(4 + 4);
    layout->addWidget(password, 0, Qt::AlignHCenter);
    layout->addSpacing(4 + 4);
    layout->addWidget(status, 0, Qt::AlignHCenter);
    layout->addSpacing(4 + 8);
    layout->addWidget(signin, 0, Qt::AlignHCenter);
    layout->addStretch(1);

    connect(signin, &QPushButton::clicked, this, &AccountDialogs::do_signin);
    connect(password, &QLineEdit::returnPressed, this, &AccountDialogs::do_signin);

    // The pointer is stored before the window appears, as do_signin returns at once without it.
    // Placement also comes before show, when the fixed size is already set.
    reauth_ = d;
    place_clear_of_pill(d, owner_);
    d->show();
}

void AccountDialogs::do_signin() {
    // This method is public and can be called with no dialog open, in which case it does nothing.
    if (!reauth_) {
        return;
    }
    QDialog* d = reauth_;
    // The names must match those given in show_reauth_dialog. If one of them is changed in just
    // one place, the lookup gives null and signing in silently stops working.
    auto* status = d->findChild<QLabel*>(QStringLiteral("status_label"));
    auto* email = d->findChild<QLineEdit*>(QStringLiteral("email_entry"));
    auto* password = d->findChild<QLineEdit*>(QStringLiteral("password_entry"));
    if (status == nullptr || email == nullptr || password == nullptr) {
        return;
    }
    // An earlier failed try may have left the label red, so the colour is set again along with the
    // text.
    set_status(status, QStringLiteral("Signing in\u2026"), "#8b949e");
    // The request below blocks the UI thread; paint the notice first.
    d->repaint();
    try {
        // The email loses surrounding white space, which is easily pasted along with it. The
        // password is sent exactly as typed, since spaces can be part of it.
        const nlohmann::json data = account_.sign_in_with_password(
            email->text().trimmed().toStdString(), password->text().toStdString());
        // Saving comes before closing and inside the same try block. If either the request or the
        // save throws, the dialog stays open with its fields filled and shows the reason.
        account_.save_auth(data);
        d->close();
    } catch (const std::exception& e) {
        // The service's own message or what kept the request from reaching
        // it; never a header or the password.
        set_status(status,
                   QStringLiteral("Error: ") +
                       QString::fromStdString(account::cut_at_word_boundary(e.what(), 80)),
                   "#f85149");
    }
}

// No pointer to this window is kept, so each call opens another one.
void AccountDialogs::show_update_dialog(const nlohmann::json& metadata) {
    const account::UpdateInfo info = account::read_update_info(metadata, website_url_);

    QDialog* d = owned_window(owner_, QStringLiteral("Update Available"), 350, 155);
    d->setObjectName(QStringLiteral("update_dialog"));
    auto* layout = new QVBoxLayout(d);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Passing both values to one arg call fills them in a single pass, so a "%2" inside the
    // version text would not be replaced by mistake.
    auto* label = new QLabel(
        QStringLiteral("Tavaro %1 is available\n(you have %2)")
            .arg(QString::fromStdString(info.latest_version), QLatin1String(kAppVersion)));
    label->setObjectName(QStringLiteral("update_label"));
    label->setFont(font(13));
    label->setWordWrap(true);
    // A fixed width: with only a maximum the layout wraps it narrower than
    // its text and cuts the second line.
    label->setFixedWidth(280);
    label->setAlignment(Qt::AlignCenter);

    auto* row = new QHBoxLayout;
    row->setSpacing(16);  // 8 on each side of each button
    row->setContentsMargins(8, 0, 8, 0);
    row->addStretch(1);
    // Without notes the row has just two buttons. With them, the widths 90, 120 and 80, two gaps
    // of 16 and two margins of 8 come to 338, which fits the window's 350.
    if (!info.notes.empty()) {
        auto* details = button(QStringLiteral("Details"), QStringLiteral("details_button"), 90, 0,
                               "#2d6bb0", "#3e7fc8");
        // The version and notes are captured by copy, because info is gone by the time the button
        // is clicked. The update window stays open behind the notes.
        connect(details, &QPushButton::clicked, this,
                [this, version = info.latest_version, notes = info.notes] {
                    show_release_notes_dialog(version, notes);
                });
        row->addWidget(details);
    }
    auto* download = button(QStringLiteral("Download"), QStringLiteral("download_button"), 120, 0,
                            nullptr, nullptr);
    // The opener is supplied from outside and may run for a while. The guard turns null if the
    // window is destroyed in the meantime, so close is never called on a dead dialog.
    QPointer<QDialog> guard(d);
    connect(download, &QPushButton::clicked, this, [this, guard, url = info.download_url] {
        // The window closes whether or not a browser could be started.
        open_url_(url);
        if (guard) {
            guard->close();
        }
    });
    row->addWidget(download);
    auto* later = button(QStringLiteral("Later"), QStringLiteral("later_button"), 80, 0, "#666666",
                         "#4d4d4d");
    connect(later, &QPushButton::clicked, d, &QDialog::close);
    row->addWidget(later);
    row->addStretch(1);

    layout->addSpacing(20);
    layout->addWidget(label, 0, Qt::AlignHCenter);
    layout->addSpacing(12);
    // Attaching the row gives its buttons the dialog as their parent, so they are destroyed with
    // it.
    layout->addLayout(row);
    layout->addStretch(1);
    d->show();
}

// The notes window belongs to the owner and not to the update window, so it stays open when that
// one is closed.
void AccountDialogs::show_release_notes_dialog(const std::string& latest_version,
                                               const std::vector<std::string>& notes) {
    QDialog* d = owned_window(owner_, QStringLiteral("What's New"), 420, 280);
    d->setObjectName(QStringLiteral("release_notes_dialog"));
    auto* layout = new QVBoxLayout(d);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* heading = new QLabel(
        QStringLiteral("What's new in Tavaro %1").arg(QString::fromStdString(latest_version)));
    heading->setObjectName(QStringLiteral("notes_heading"));
    heading->setFont(font(15, true));

    // Notes "A" and "B" become the lines "- A" and "- B". They are set as plain text, so markup in
    // a note is shown literally.
    QStringList lines;
    for (const auto& note : notes) {
        lines << QStringLiteral("- ") + QString::fromStdString(note);
    }
    auto* text = new QPlainTextEdit;
    text->setObjectName(QStringLiteral("notes_text"));
    text->setFixedSize(370, 150);
    text->setStyleSheet(QStringLiteral("QPlainTextEdit { background: #151515; }"));
    text->setPlainText(lines.join(QLatin1Char('\n')));
    text->setReadOnly(true);

    auto* close = button(QStringLiteral("Close"), QStringLiteral("close_button"), 100, 0, "#666666",
                         "#4d4d4d");
    connect(close, &QPushButton::clicked, d, &QDialog::close);

    layout->addSpacing(18);
    layout->addWidget(heading, 0, Qt::AlignHCenter);
    layout->addSpacing(10);
    // The extra row exists for its side margins: 20 on each side of the 370 wide text box make
    // 410, within the window's 420.
    auto* text_row = new QHBoxLayout;
    text_row->setContentsMargins(20, 0, 20, 0);
    text_row->addWidget(text);
    layout->addLayout(text_row);
    layout->addSpacing(14);
    layout->addWidget(close, 0, Qt::AlignHCenter);
    layout->addSpacing(12);
    layout->addStretch(1);
    d->show();
}

}  // namespace tavaro::dialogs
