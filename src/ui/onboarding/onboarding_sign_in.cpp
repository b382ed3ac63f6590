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
#include "account/local_account.h"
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
    // Error texts can come from a server or a library in any encoding, so ill-formed bytes become
    // U+FFFD before the cut, which then works on whole characters.
    return account::cut_at_word_boundary(textfix::to_valid_utf8(text), count);
}

// What is shown of a failure after "Error: ".
constexpr std::size_t kErrorChars = 80;

// Builds one entry of the form without a parent; adding it to the step's layout gives it one. The
// object name must stay unique within the step if the entry is to be found by it.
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

// A new account that must be confirmed before it signs in: not a failure.
struct AccountCreated {};

// True only for an object whose access_token is a non-empty string. A missing key, a null or a
// number all count as no token, and the type is tested before get<std::string>(), which would
// throw on anything else.
bool has_access_token(const nlohmann::json& data) {
    if (!data.is_object()) {
        return false;
    }
    const auto it = data.find("access_token");
    return it != data.end() && it->is_string() && !it->get<std::string>().empty();
}

}  // namespace

// Draws one of two views. An account that is signed in gets a line of text and a button to leave;
// otherwise the form is built and its widgets are stored in step_widgets_ for the handlers below.
// Those handlers test the stored widgets for null, since the signed-in view sets none of them.
void OnboardingWizard::render_sign_in(QVBoxLayout* frame) {
    const bool offered = local_way_offered();
    frame->addWidget(wizard_heading(offered ? QStringLiteral("How do you want to use Tavaro?")
                                            : QStringLiteral("Create your account")),
                     0, Qt::AlignHCenter);
    frame->addSpacing(4);

    if (hooks_.account.is_signed_in()) {
        const bool local = account::local_account_in_use(hooks_.account);
        std::string email = hooks_.settings.get(settings::kUserEmail);
        // The settings may hold no e-mail, and the line must still read as a sentence: "Signed in
        // as your account".
        if (email.empty()) {
            email = "your account";
        }
        frame->addWidget(
            wizard_label(local ? QStringLiteral("Tavaro is set up on this computer. No account "
                                                "needed.")
                               : QStringLiteral("Signed in as ") + QString::fromStdString(email),
                         QStringLiteral("onboarding_signed_in"), 13, false, "#3fb950"),
            0, Qt::AlignHCenter);
        frame->addSpacing(12);
        // Leaving the local account keeps it: choosing this computer again
        // later finds the same history on the same server.
        auto* sign_out_button = wizard_button(
            local ? QStringLiteral("Sign in to a server instead") : QStringLiteral("Sign Out"),
            QStringLiteral("onboarding_signout"), local ? 220 : 120, 30, "#5a1a1a", "#7a2a2a");
        connect(sign_out_button, &QPushButton::clicked, this, &OnboardingWizard::sign_out);
        frame->addWidget(sign_out_button, 0, Qt::AlignHCenter);
        // Nothing of the form is built here, so start_auth_request finds no fields from this view
        // and returns at once.
        return;
    }

    if (offered) {
        auto* local_button =
            wizard_button(QStringLiteral("Use Tavaro on this computer"),
                          QStringLiteral("onboarding_local"), 340, 40, "#1a5a1a", "#2a7a2a");
        connect(local_button, &QPushButton::clicked, this, &OnboardingWizard::use_local_account);
        // Kept so that use_local_account can disable the button during the set-up and
        // show_auth_result can enable it again after a failure.
        step_widgets_.local_button = local_button;
        frame->addWidget(local_button, 0, Qt::AlignHCenter);
        frame->addSpacing(2);
        frame->addWidget(
            wizard_label(QStringLiteral("No e-mail and no password. Skip Setup and "
                                        "Enter choose this too."),
                         QStringLiteral("onboarding_local_hint"), 11, false, "#8b949e"),
            0, Qt::AlignHCenter);
        frame->addSpacing(10);
        frame->addWidget(
            wizard_label(QStringLiteral("Or sign in to a server:"),
                         QStringLiteral("onboarding_server_label"), 12, false, "#e6edf3"),
            0, Qt::AlignHCenter);
    }

    auto* server = field(QStringLiteral("Server address"), QStringLiteral("onboarding_server"));
    // Filled with the server in use, so a user who leaves the field alone sends the request there.
    server->setText(QString::fromStdString(hooks_.account.server_url()));
    auto* email = field(QStringLiteral("Email"), QStringLiteral("onboarding_email"));
    auto* password =
        field(QStringLiteral("Password (min 6 characters)"), QStringLiteral("onboarding_password"));
    password->setEchoMode(QLineEdit::Password);
    // Empty at first; the checks, the progress text and the results of the workers all write to
    // this one label.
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
    frame->addWidget(server, 0, Qt::AlignHCenter);
    frame->addSpacing(4 + 4);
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

    step_widgets_.server = server;
    step_widgets_.email = email;
    step_widgets_.password = password;
    step_widgets_.status = status;
    // The user arrives here to type an address: the form takes the keys at
    // once, as a sign-in form is expected to.
    email->setFocus(Qt::OtherFocusReason);
}

// A hook that is not set counts as offered; only a hook that is set and returns false hides the
// local way.
bool OnboardingWizard::local_way_offered() const {
    return !hooks_.local_way_offered || hooks_.local_way_offered();
}

// Sets up the local account on a background thread and, on success, moves the wizard on. The
// form's hint names other ways to get here than the button, so both conditions are tested again
// instead of relying on the button being on view.
void OnboardingWizard::use_local_account() {
    if (hooks_.account.is_signed_in() || !local_way_offered()) {
        return;
    }
    if (step_widgets_.status) {
        step_widgets_.status->setText(QStringLiteral("Setting up Tavaro on this computer\u2026"));
        set_label_color(step_widgets_.status.data(), "#8b949e");
    }
    // A second press would queue a second set-up while the first still runs.
    if (step_widgets_.local_button) {
        step_widgets_.local_button->setEnabled(false);
    }
    account::Account* account = &hooks_.account;
    // Copied, so the job can call the hook without touching the wizard, which may be gone by then.
    const std::function<std::string()> wait = hooks_.wait_for_local_server;
    start_auth_worker(
        [account, wait] {
            // An empty string from the hook means the server is ready. Any other text is the
            // reason it is not, and thrown as an exception it takes the same path as a failed
            // sign-in: logged, then shown after "Error: ". Waiting here holds up a background
            // thread, not the window.
            if (wait) {
                if (std::string why = wait(); !why.empty()) {
                    throw std::runtime_error(why);
                }
            }
            account::sign_in_with_local_account(*account);
        },
        "Local sign-in failed: ", true);
}

void OnboardingWizard::sign_in() {
    start_auth_request(false);
}

void OnboardingWizard::sign_up() {
    start_auth_request(true);
}

// Checks the form on the UI thread and sends the request from a worker. The checks run in the
// order server, empty fields, password length; the first that fails writes its text in red and
// returns before anything is sent.
void OnboardingWizard::start_auth_request(bool new_account) {
    if (!step_widgets_.email || !step_widgets_.password || !step_widgets_.status) {
        return;
    }
    QLabel* status = step_widgets_.status.data();
    // Spaces around the address are typing slips, but in a password they may be part of it, so the
    // password is taken as typed.
    const QString email = step_widgets_.email->text().trimmed();
    const QString password = step_widgets_.password->text();
    // Used as it is when the step has no server field.
    std::string server = hooks_.account.server_url();
    if (step_widgets_.server) {
        server = step_widgets_.server->text().trimmed().toStdString();
        while (!server.empty() && server.back() == '/') {
            server.pop_back();
        }
        if (server.rfind("http://", 0) != 0 && server.rfind("https://", 0) != 0) {
            status->setText(
                QStringLiteral("Please enter the server's address, starting with https://"));
            set_label_color(status, "#f85149");
            return;
        }
    }
    if (email.isEmpty() || password.isEmpty()) {
        status->setText(QStringLiteral("Please enter email and password."));
        set_label_color(status, "#f85149");
        return;
    }
    // toUcs4 counts code points, where QString::size() counts UTF-16 units: three emoji outside
    // the basic plane are 3 here, not 6, and are refused. The length is tested for new accounts
    // only; for an existing one the server decides.
    if (new_account && password.toUcs4().size() < 6) {
        status->setText(QStringLiteral("Password must be at least 6 characters."));
        set_label_color(status, "#f85149");
        return;
    }
    status->setText(new_account ? QStringLiteral("Creating account\u2026")
                                : QStringLiteral("Signing in\u2026"));
    set_label_color(status, "#8b949e");
    // Paints the progress text now rather than at the event loop's next pass.
    status->repaint();

    account::Account* account = &hooks_.account;
    // The job gets copies of the typed texts, because widgets may be touched on the UI thread only
    // and may be gone when it runs.
    start_auth_worker(
        [account, new_account, server, email_text = email.toStdString(),
         password_text = password.toStdString()] {
            // The typed server gets the request; it stays in use only once
            // the user is in.
            const std::string previous = account->server_url();
            account->use_server(server);
            try {
                const nlohmann::json data =
                    new_account ? account->sign_up_with_password(email_text, password_text)
                                : account->sign_in_with_password(email_text, password_text);
                // A sign-up answered without a token has made the account but signed nobody in.
                // Throwing skips save_auth and also puts the previous server back through the
                // handler below.
                if (new_account && !has_access_token(data)) {
                    throw AccountCreated();
                }
                // Inside the try, so a failure to store the sign-in also returns to the previous
                // server.
                account->save_auth(data);
            } catch (...) {
                // The handler must catch everything: AccountCreated does not derive from
                // std::exception. The rethrow lets start_auth_worker choose the message.
                account->use_server(previous);
                throw;
            }
            // Remembered for the next start; the configured server needs no
            // entry.
            SettingsStore& settings = account->settings();
            // An empty value stands for the configured server; any other server is stored as
            // typed, less its trailing slashes.
            settings.set(settings::kServerAddress,
                         account->uses_configured_server() ? std::string() : server);
            settings.save_settings();
        },
        new_account ? "Onboarding sign-up failed: " : "Onboarding sign-in failed: ", false);
}

// Queues `work` on the account's background threads and reports its outcome to show_auth_result on
// the UI thread. The return value says only whether the job was queued, not whether the sign-in
// worked. `what` is kept as a bare pointer until the job ends, so callers must pass a string
// literal.
bool OnboardingWizard::start_auth_worker(std::function<void()> work, const char* what, bool local) {
    // The job shares nothing of the wizard: the account (whose background
    // threads run it) and the dispatcher belong to the application, and its
    // results come back through the dispatcher and are dropped once the
    // wizard is gone.
    std::weak_ptr<char> alive = alive_;
    // Shared ownership lets a job that outlives the wizard still lower the count.
    std::shared_ptr<std::atomic<int>> workers = auth_workers_;
    UiDispatcher* ui = &hooks_.dispatcher;
    // The step as it was at the press; show_auth_result compares it with the current one to drop
    // late results.
    const unsigned generation = step_generation_;
    // Raised before the post, because the job may finish before post() returns, and its decrement
    // must not come first.
    workers->fetch_add(1);
    account::Account* account = &hooks_.account;
    const bool queued = account->background().post(
        [this, alive, workers, ui, generation, local, what, work = std::move(work)] {
            // The outer lambda may capture by reference, as it is called only while the job runs.
            // The posted one runs later and copies what it needs, and it uses `this` only after
            // alive.lock() has succeeded.
            const auto report = [&](bool success, std::string text, const char* color) {
                ui->post([this, alive, generation, success, text = std::move(text), color, local] {
                    if (alive.lock()) {
                        show_auth_result(generation, success, text, color, local);
                    }
                });
            };
            try {
                work();
                // No text is needed: auth_success writes its own.
                report(true, {}, "#3fb950");
            } catch (const AccountCreated&) {
                // Reported as no success, so the form stays and Continue is not enabled, but in
                // green, since the account does exist.
                report(false, "Account created! Please sign in.", "#3fb950");
            } catch (const std::exception& e) {
                // The service's own message, or what kept the request from
                // reaching it; never the request's body.
                const std::string m = first_chars(e.what(), kErrorChars);
                log(std::string(what) + m);
                report(false, "Error: " + m, "#f85149");
            }
            workers->fetch_sub(1);
        });
    if (queued) {
        return true;
    }
    // The job will never run, so its count is taken back here.
    workers->fetch_sub(1);
    const std::string why = "no thread could take the request";
    log("Onboarding sign-in could not start a worker: " + why);
    if (step_widgets_.status) {
        step_widgets_.status->setText(QStringLiteral("Error: ") + QString::fromStdString(why));
        set_label_color(step_widgets_.status.data(), "#f85149");
    }
    return false;
}

// Takes a worker's result on the UI thread. A job started at generation 4 changes nothing if the
// wizard has reached 5, so an old answer cannot write into a newer step or move it on.
void OnboardingWizard::show_auth_result(unsigned generation, bool success, const std::string& text,
                                        const char* color, bool local) {
    // The user has left the step, or the wizard, since the press.
    if (generation != step_generation_ || !active) {
        return;
    }
    if (success) {
        auth_success();
        // The choice is made: on to the next step, as Continue would.
        if (local) {
            next();
        }
        return;
    }
    // Also reached when an account was created but not signed in; the user can then choose either
    // way again.
    if (step_widgets_.local_button) {
        step_widgets_.local_button->setEnabled(true);
    }
    if (step_widgets_.status) {
        step_widgets_.status->setText(QString::fromStdString(text));
        set_label_color(step_widgets_.status.data(), color);
    }
}

// Updates the form in place instead of drawing the step again. The e-mail comes from the settings,
// not from the field, whose text may have been edited while the request ran.
void OnboardingWizard::auth_success() {
    if (step_widgets_.status) {
        step_widgets_.status->setText(
            account::local_account_in_use(hooks_.account)
                ? QStringLiteral("Tavaro is set up on this computer.")
                : QStringLiteral("Signed in as ") +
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
    // Done after a failure too: render_sign_in chooses its view by is_signed_in(), so the window
    // shows the account's real state whether or not the settings were saved.
    render_step();
}

}  // namespace tavaro::onboarding
