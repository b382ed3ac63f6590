// The wizard's sign_in step: the form, its sign-in and sign-up workers and
// the signed-in view.
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <exception>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <system_error>

#include "account/account.h"
#include "account/auth_errors.h"
#include "core/diagnostic_log.h"
#include "core/settings_store.h"
#include "core/ui_dispatcher.h"
#include "core/worker_pool.h"
#include "textfix/utf8.h"
#include "ui/onboarding/onboarding_wizard.h"
#include "ui/onboarding/wizard_looks.h"

namespace tavaro::onboarding {
namespace {

// A failure's text cut to `count` characters at a word boundary.
std::string first_chars(std::string_view text, std::size_t count) {
    return account::cut_at_word_boundary(textfix::to_valid_utf8(text), count);
}

// What is shown of a failure after "Error: ".
constexpr std::size_t kErrorChars = 80;

QLineEdit* field(const QString& placeholder, const QString& object_name) {
    auto* field = new QLineEdit;
    field->setObjectName(object_name);
    field->setPlaceholderText(placeholder);
    field->setFixedSize(340, 36);
    field->setFont(ui::font(13));
    // lineedit-password-character 42 masks with "*" rather than the style's bullet.
    field->setStyleSheet(
        QStringLiteral("QLineEdit { background: #161b22; color: #e6edf3; border: 1px solid #30363d;"
                       " border-radius: 6px; padding: 0 8px; lineedit-password-character: 42; }"
                       " QLineEdit:focus { border: 1px solid #2d6bb0; }"));
    return field;
}

bool has_access_token(const nlohmann::json& data) {
    if (!data.is_object()) {
        return false;
    }
    const auto it = data.find("access_token");
    return it != data.end() && it->is_string() && !it->get<std::string>().empty();
}

}  // namespace

void OnboardingWizard::render_sign_in(QVBoxLayout* frame) {
    frame->addWidget(wizard_heading(QStringLiteral("Create your account")), 0, Qt::AlignHCenter);
    frame->addSpacing(4);

    if (hooks_.account.is_signed_in()) {
        std::string email = hooks_.settings.get(settings::kUserEmail);
        if (email.empty()) {
            email = "your account";
        }
        frame->addWidget(
            wizard_label(QStringLiteral("Signed in as ") + QString::fromStdString(email),
                         QStringLiteral("onboarding_signed_in"), 13, false, "#3fb950"),
            0, Qt::AlignHCenter);
        frame->addSpacing(12);
        auto* sign_out_button =
            wizard_button(QStringLiteral("Sign Out"), QStringLiteral("onboarding_signout"), 120, 30,
                          "#5a1a1a", "#7a2a2a");
        connect(sign_out_button, &QPushButton::clicked, this, &OnboardingWizard::sign_out);
        frame->addWidget(sign_out_button, 0, Qt::AlignHCenter);
        return;
    }

    auto* email = field(QStringLiteral("Email"), QStringLiteral("onboarding_email"));
    auto* password =
        field(QStringLiteral("Password (min 6 characters)"), QStringLiteral("onboarding_password"));
    password->setEchoMode(QLineEdit::Password);
    auto* status = wizard_label(QString(), QStringLiteral("onboarding_status"), 12, false,
                                "#f85149", 560, true);
    auto* sign_in_button =
        wizard_button(QStringLiteral("Sign In"), QStringLiteral("onboarding_signin"), 155, 36,
                      "#2d6bb0", "#3e7fc8");
    auto* sign_up_button =
        wizard_button(QStringLiteral("Create Account"), QStringLiteral("onboarding_signup"), 155,
                      36, "#1a5a1a", "#2a7a2a");
    // Enter in the password field reaches sign_in through the window's key
    // filter, which must see it first.
    connect(sign_in_button, &QPushButton::clicked, this, &OnboardingWizard::sign_in);
    connect(sign_up_button, &QPushButton::clicked, this, &OnboardingWizard::sign_up);

    frame->addSpacing(4);
    frame->addWidget(email, 0, Qt::AlignHCenter);
    frame->addSpacing(4 + 4);
    frame->addWidget(password, 0, Qt::AlignHCenter);
    frame->addSpacing(4);
    frame->addWidget(status, 0, Qt::AlignHCenter);
    frame->addSpacing(8);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);  // 4 px on either side of each button
    row->addStretch(1);
    row->addWidget(sign_in_button);
    row->addWidget(sign_up_button);
    row->addStretch(1);
    frame->addLayout(row);
    frame->addSpacing(8);

    step_widgets_.email = email;
    step_widgets_.password = password;
    step_widgets_.status = status;
    // The user arrives here to type an address: the form takes the keys at
    // once, as a sign-in form is expected to.
    email->setFocus(Qt::OtherFocusReason);
}

void OnboardingWizard::sign_in() {
    start_auth_request(false);
}

void OnboardingWizard::sign_up() {
    start_auth_request(true);
}

void OnboardingWizard::start_auth_request(bool new_account) {
    if (!step_widgets_.email || !step_widgets_.password || !step_widgets_.status) {
        return;
    }
    QLabel* status = step_widgets_.status.data();
    const QString email = step_widgets_.email->text().trimmed();
    const QString password = step_widgets_.password->text();
    if (email.isEmpty() || password.isEmpty()) {
        status->setText(QStringLiteral("Please enter email and password."));
        set_label_color(status, "#f85149");
        return;
    }
    if (new_account && password.toUcs4().size() < 6) {
        status->setText(QStringLiteral("Password must be at least 6 characters."));
        set_label_color(status, "#f85149");
        return;
    }
    status->setText(new_account ? QStringLiteral("Creating account\u2026")
                                : QStringLiteral("Signing in\u2026"));
    set_label_color(status, "#8b949e");
    status->repaint();

    // The job shares nothing of the wizard: the account (whose background
    // threads run it) and the dispatcher belong to the application, and its
    // results come back through the dispatcher and are dropped once the
    // wizard is gone.
    std::weak_ptr<char> alive = alive_;
    std::shared_ptr<std::atomic<int>> workers = auth_workers_;
    account::Account* account = &hooks_.account;
    UiDispatcher* ui = &hooks_.dispatcher;
    const unsigned generation = step_generation_;
    workers->fetch_add(1);
    const bool queued = account->background().post([this, alive, workers, account, ui, generation,
                                                    new_account, email_text = email.toStdString(),
                                                    password_text = password.toStdString()] {
        const auto report = [&](bool success, std::string text, const char* color) {
            ui->post([this, alive, generation, success, text = std::move(text), color] {
                if (alive.lock()) {
                    show_auth_result(generation, success, text, color);
                }
            });
        };
        try {
            const nlohmann::json data =
                new_account ? account->sign_up_with_password(email_text, password_text)
                            : account->sign_in_with_password(email_text, password_text);
            if (!new_account || has_access_token(data)) {
                account->save_auth(data);
                report(true, {}, "#3fb950");
            } else {
                report(false, "Account created! Please sign in.", "#3fb950");
            }
        } catch (const std::exception& e) {
            // The service's own message, or what kept the request from
            // reaching it; never the request's body.
            const std::string m = first_chars(e.what(), kErrorChars);
            log(std::string(new_account ? "Onboarding sign-up failed: "
                                        : "Onboarding sign-in failed: ") +
                m);
            report(false, "Error: " + m, "#f85149");
        }
        workers->fetch_sub(1);
    });
    if (!queued) {
        workers->fetch_sub(1);
        const std::string why = "no thread could take the request";
        log("Onboarding sign-in could not start a worker: " + why);
        status->setText(QStringLiteral("Error: ") + QString::fromStdString(why));
        set_label_color(status, "#f85149");
    }
}

void OnboardingWizard::show_auth_result(unsigned generation, bool success, const std::string& text,
                                        const char* color) {
    // The user has left the step, or the wizard, since the press.
    if (generation != step_generation_ || !active) {
        return;
    }
    if (success) {
        auth_success();
        return;
    }
    if (step_widgets_.status) {
        step_widgets_.status->setText(QString::fromStdString(text));
        set_label_color(step_widgets_.status.data(), color);
    }
}

void OnboardingWizard::auth_success() {
    if (step_widgets_.status) {
        step_widgets_.status->setText(
            QStringLiteral("Signed in as ") +
            QString::fromStdString(hooks_.settings.get(settings::kUserEmail)));
        set_label_color(step_widgets_.status.data(), "#3fb950");
    }
    if (continue_) {
        continue_->setEnabled(true);
    }
}

void OnboardingWizard::sign_out() {
    try {
        hooks_.account.sign_out(false);
    } catch (const std::exception& e) {
        log(std::string("Saving settings failed: ") + e.what());
    }
    render_step();
}

}  // namespace tavaro::onboarding
