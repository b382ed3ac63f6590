// The onboarding wizard under the offscreen platform, with a local server
// playing the auth service and hooks that record what the wizard asks of
// the application.
#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QWindow>
#include <QtTest>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account/account.h"
#include "core/diagnostic_log.h"
#include "core/settings_store.h"
#include "core/ui_dispatcher.h"
#include "platform/fake/fake_platform.h"
#include "support/temp_dir.h"
#include "support/test_http_server.h"
#include "support/widget_lookup.h"
#include "ui/onboarding/confetti.h"
#include "ui/onboarding/onboarding_wizard.h"
#include "ui/onboarding/welcome_illustration.h"

using namespace tavaro;
using namespace std::chrono_literals;

namespace {

constexpr char PASSWORD_PATH[] = "/auth/v1/token?grant_type=password";
constexpr char SIGNUP_PATH[] = "/auth/v1/signup";
constexpr char SESSION[] =
    R"({"access_token": "acc-1", "refresh_token": "ref-1", "expires_in": 3600,
        "user": {"email": "me@example.com"}})";

// The index of a step key.
int _step(const char* key) {
    const auto& steps = onboarding::OnboardingWizard::ONBOARDING_STEPS();
    return static_cast<int>(std::find(steps.begin(), steps.end(), key) - steps.begin());
}

}  // namespace

class OnboardingWizardTest : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<test::TempDir> _dir;
    std::unique_ptr<test::TestHttpServer> _server;
    platform::FakeTokenProtector _tokens;
    std::unique_ptr<SettingsStore> _settings;
    std::unique_ptr<UiDispatcher> _dispatcher;
    std::unique_ptr<account::Account> _account;
    std::unique_ptr<onboarding::OnboardingWizard> _wizard;

    // What the hooks saw and answer.
    std::optional<std::string> _audio_error;
    std::optional<std::string> _audio_error_after_init;
    std::vector<std::string> _calls;
    int _checks = 0;
    bool _active_during_checks = true;
    std::string _hotkey_display = "F9";
    std::unique_ptr<QWidget> _settings_window;

    void _make_account(const std::string& auth_url) {
        _account = std::make_unique<account::Account>(
            account::AccountConfig{auth_url, "anon-key-for-tests", _server->url()}, *_settings,
            *_dispatcher, [] {});
    }

    void _make_wizard() {
        _wizard = std::make_unique<onboarding::OnboardingWizard>(onboarding::WizardHooks{
            .settings = *_settings,
            .dispatcher = *_dispatcher,
            .account = *_account,
            .audio_error = [this] { return _audio_error; },
            .clear_audio_error =
                [this] {
                    _calls.push_back("clear_audio_error");
                    _audio_error.reset();
                },
            .init_audio_stream =
                [this] {
                    _calls.push_back("init_audio_stream");
                    _audio_error = _audio_error_after_init;
                },
            .run_post_onboarding_checks =
                [this] {
                    ++_checks;
                    _active_during_checks = _wizard->onboarding_active;
                },
            .start_binding = [this] { _calls.push_back("start_binding"); },
            .refresh_mode_button = [this] { _calls.push_back("refresh_mode_button"); },
            .settings_window = [this] { return _settings_window.get(); },
            .hotkey_display = [this] { return _hotkey_display; },
        });
    }

    QWidget* _window() const { return _wizard->onboarding_window.data(); }

    template <typename T>
    T* _find(const char* name) const {
        return test::named<T>(_window(), name);
    }
    QPushButton* _button(const char* name) const { return _find<QPushButton>(name); }
    QString _text(const char* name) const {
        auto* label = _find<QLabel>(name);
        return label == nullptr ? QStringLiteral("<none>") : label->text();
    }

    void _open_on(const char* key) {
        _wizard->start_onboarding(true);
        _wizard->onboarding_step = _step(key);
        _wizard->_render_onboarding_step();
    }

    void _fill_form(const QString& email, const QString& password) {
        _find<QLineEdit>("onboarding_email")->setText(email);
        _find<QLineEdit>("onboarding_password")->setText(password);
    }

    // The file as saved, not the map in memory.
    nlohmann::json _saved() const {
        return nlohmann::json::parse(test::read_file(*_dir / "settings.json"));
    }

  private Q_SLOTS:
    void init() {
        _dir = std::make_unique<test::TempDir>();
        set_log_file(*_dir / "streaming.log");
        _server = std::make_unique<test::TestHttpServer>();
        _settings = std::make_unique<SettingsStore>(*_dir / "settings.json", _tokens);
        _dispatcher = std::make_unique<UiDispatcher>();
        _make_account(_server->url());
        _audio_error.reset();
        _audio_error_after_init.reset();
        _calls.clear();
        _checks = 0;
        _active_during_checks = true;
        _hotkey_display = "F9";
        _make_wizard();
    }

    void cleanup() {
        // Workers use the account and the dispatcher: let them finish first.
        QTRY_COMPARE_WITH_TIMEOUT(_wizard->auth_requests_running(), 0, 20'000);
        _wizard.reset();
        _settings_window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        _account.reset();
        _dispatcher.reset();
        _settings.reset();
        _server.reset();
        set_log_file(*_dir / "gone" / "streaming.log");
        _dir.reset();
    }

    void opens_once_on_welcome() {
        _wizard->start_onboarding(true);
        QVERIFY(_wizard->onboarding_active);
        QWidget* w = _window();
        QVERIFY(w != nullptr && w->isVisible());
        QCOMPARE(w->windowTitle(), QStringLiteral("Tavaro \u2014 Setup"));
        QCOMPARE(w->size(), QSize(680, 520));
        QCOMPARE(w->minimumSize(), w->maximumSize());
        QVERIFY(!(w->windowFlags() & Qt::WindowStaysOnTopHint));
        QCOMPARE(_wizard->onboarding_steps,
                 (std::vector<std::string>{"welcome", "sign_in", "modes", "microphone",
                                           "pill_walkthrough", "hotkey", "done"}));
        QCOMPARE(_text("onboarding_heading"), QStringLiteral("Welcome to Tavaro"));
        QCOMPARE(_find<QLabel>("onboarding_heading")->font().families().front(),
                 QStringLiteral("Segoe UI"));
        QCOMPARE(_find<QLabel>("onboarding_heading")->font().pointSize(), 20);
        QVERIFY(_find<QLabel>("onboarding_heading")->font().bold());
        QCOMPARE(_button("onboarding_skip")->text(), QStringLiteral("Skip Setup"));

        // A second start neither opens another window nor goes back to welcome.
        _wizard->_onboarding_next();
        _wizard->start_onboarding(true, "settings");
        QCOMPARE(_window(), w);
        QCOMPARE(_wizard->onboarding_step, 1);
        QCOMPARE(_wizard->onboarding_source, std::string("startup"));
        int windows = 0;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            windows += top->objectName() == QStringLiteral("onboarding_window") ? 1 : 0;
        }
        QCOMPARE(windows, 1);
    }

    void completed_onboarding_opens_only_when_forced() {
        _settings->set("onboarding_completed", true);
        _wizard->start_onboarding();
        QVERIFY(!_wizard->onboarding_active);
        QVERIFY(_window() == nullptr);
        _wizard->start_onboarding(true);
        QVERIFY(_wizard->onboarding_active);
        QCOMPARE(_wizard->onboarding_step, 0);
    }

    void the_bar_follows_the_steps() {
        _wizard->start_onboarding(true);
        auto* next = _button("onboarding_continue");
        auto* back = _button("onboarding_back");
        auto* progress = _find<QProgressBar>("onboarding_progress");
        QVERIFY(!back->isEnabled());
        QVERIFY(next->isEnabled());

        // Nobody signed in: sign_in holds the user back, welcome does not.
        QTest::mouseClick(next, Qt::LeftButton);
        QCOMPARE(_text("onboarding_step_label"), QStringLiteral("Step 2 of 7"));
        QCOMPARE(progress->value(), 2);
        QCOMPARE(progress->maximum(), 7);
        QVERIFY(!next->isEnabled());
        QVERIFY(back->isEnabled());
        QTest::mouseClick(back, Qt::LeftButton);
        QCOMPARE(_wizard->onboarding_step, 0);
        QVERIFY(next->isEnabled());
        QTest::mouseClick(next, Qt::LeftButton);
        QVERIFY(!next->isEnabled());

        // Signed in, every step lets the user on; the walkthrough hides
        // Continue and the next step shows it again.
        _settings->set("auth_token", "tok");
        _wizard->_render_onboarding_step();
        QVERIFY(next->isEnabled());
        const std::vector<QString> headings{QStringLiteral("Tavaro works in 3 modes"),
                                            QStringLiteral("Microphone Access")};
        for (const QString& heading : headings) {
            QTest::mouseClick(next, Qt::LeftButton);
            QCOMPARE(_text("onboarding_heading"), heading);
        }
        QTest::mouseClick(next, Qt::LeftButton);
        QCOMPARE(_wizard->onboarding_step, _step("pill_walkthrough"));
        QCOMPARE(_text("onboarding_step_label"), QStringLiteral("Step 5 of 7"));
        QVERIFY(next->isHidden());
        QVERIFY(!back->isHidden() && back->isEnabled());
        QVERIFY(!_button("onboarding_skip")->isHidden());
        _wizard->_onboarding_next();
        QCOMPARE(_text("onboarding_heading"), QStringLiteral("Set Your Hotkey"));
        QVERIFY(!next->isHidden());
        QTest::mouseClick(next, Qt::LeftButton);
        QCOMPARE(_text("onboarding_step_label"), QStringLiteral("Step 7 of 7"));
        QCOMPARE(_text("onboarding_heading"), QStringLiteral("You're all set!"));
        QCOMPARE(next->text(), QStringLiteral("Continue"));

        // Continue on the last step finishes.
        QTest::mouseClick(next, Qt::LeftButton);
        QVERIFY(!_wizard->onboarding_active);
        QCOMPARE(_saved()["onboarding_completed"], nlohmann::json(true));
    }

    void every_close_runs_the_checks_once_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("completed");
        QTest::newRow("skip setup") << "skip" << true;
        QTest::newRow("enter on the window") << "enter" << true;
        QTest::newRow("continue on done") << "done" << true;
        QTest::newRow("title bar") << "title bar" << false;
    }
    void every_close_runs_the_checks_once() {
        QFETCH(QString, how);
        QFETCH(bool, completed);
        _wizard->start_onboarding(true);
        QPointer<QWidget> window = _window();
        if (how == QStringLiteral("skip")) {
            QTest::mouseClick(_button("onboarding_skip"), Qt::LeftButton);
        } else if (how == QStringLiteral("enter")) {
            QTest::keyClick(window, Qt::Key_Return);
        } else if (how == QStringLiteral("done")) {
            _wizard->onboarding_step = _step("done");
            _wizard->_render_onboarding_step();
            QTest::mouseClick(_button("onboarding_continue"), Qt::LeftButton);
        } else {
            window->close();
        }
        QVERIFY(!_wizard->onboarding_active);
        QVERIFY(_window() == nullptr);
        QCOMPARE(_checks, 1);
        QVERIFY(!_active_during_checks);
        QCOMPARE(_settings->get_bool("onboarding_completed", false), completed);
        if (completed) {
            QCOMPARE(_saved()["onboarding_completed"], nlohmann::json(true));
        }
        QTRY_VERIFY(window.isNull());

        // Closed, it closes nothing more; it opens again on welcome.
        _wizard->_close_onboarding(true);
        QCOMPARE(_checks, 1);
        _wizard->start_onboarding(true);
        QCOMPARE(_wizard->onboarding_step, 0);
        QVERIFY(_window() != nullptr);
    }

    void enter_closes_except_in_the_password_field_data() {
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("widget");
        QTest::addColumn<bool>("closes");
        QTest::newRow("e-mail field") << "sign_in"
                                      << "onboarding_email" << true;
        QTest::newRow("password field") << "sign_in"
                                        << "onboarding_password" << false;
        QTest::newRow("test box") << "hotkey"
                                  << "onboarding_test_box" << true;
        QTest::newRow("a style button") << "hotkey"
                                        << "onboarding_ptt" << true;
    }
    void enter_closes_except_in_the_password_field() {
        QFETCH(QString, step);
        QFETCH(QString, widget);
        QFETCH(bool, closes);
        _server->answer(PASSWORD_PATH, {400, R"({"error": "invalid_grant"})"});
        _open_on(step.toLatin1().constData());
        if (step == QStringLiteral("sign_in")) {
            _fill_form(QStringLiteral("me@example.com"), QStringLiteral("pw"));
        }
        auto* target = _window()->findChild<QWidget*>(widget);
        QVERIFY(target != nullptr);
        auto* box = qobject_cast<QPlainTextEdit*>(target);
        QTest::keyClick(target, Qt::Key_Return);
        QCOMPARE(_wizard->onboarding_active, !closes);
        QCOMPARE(_settings->get_bool("onboarding_completed", false), closes);
        if (box != nullptr) {
            QCOMPARE(box->toPlainText(), QString());  // no new line went in
        }
        if (!closes) {
            // It signed in instead.
            QVERIFY(_server->wait_for_requests(1, "/auth/v1/token"));
            QTRY_VERIFY(_text("onboarding_status").startsWith(QStringLiteral("Error: HTTP 400")));
        }
    }

    void microphone_step_shows_the_error_and_rechecks() {
        _audio_error = "Error opening InputStream: Device unavailable";
        _audio_error_after_init = "Error opening InputStream: still unavailable";
        _open_on("microphone");
        QCOMPARE(
            _text("onboarding_mic_status"),
            QStringLiteral("No microphone found: Error opening InputStream: Device unavailable"));
        QVERIFY(_find<QLabel>("onboarding_mic_status")
                    ->styleSheet()
                    .contains(QStringLiteral("#f85149")));
        QVERIFY(_find<QLabel>("onboarding_mic_note") == nullptr);
        QVERIFY(_button("onboarding_continue")->isEnabled());

        // Still failing: the new reason is shown.
        QTest::mouseClick(_button("onboarding_recheck"), Qt::LeftButton);
        QCOMPARE(_calls, (std::vector<std::string>{"clear_audio_error", "init_audio_stream"}));
        QCOMPARE(
            _text("onboarding_mic_status"),
            QStringLiteral("No microphone found: Error opening InputStream: still unavailable"));

        // Plugged in: ready, with the note and without Re-check.
        _audio_error_after_init.reset();
        QTest::mouseClick(_button("onboarding_recheck"), Qt::LeftButton);
        QCOMPARE(_text("onboarding_mic_status"), QStringLiteral("Microphone detected and ready"));
        QVERIFY(_find<QLabel>("onboarding_mic_status")
                    ->styleSheet()
                    .contains(QStringLiteral("#3fb950")));
        QCOMPARE(_text("onboarding_mic_note"),
                 QStringLiteral("Tavaro only listens when you press your hotkey.\n"
                                "Your mic is never active otherwise."));
        QVERIFY(_button("onboarding_recheck") == nullptr);
    }

    void every_step_fits_above_the_bar_data() {
        QTest::addColumn<QString>("step");
        for (const char* key : {"welcome", "sign_in", "modes", "microphone", "hotkey", "done"}) {
            QTest::newRow(key) << key;
        }
    }
    void every_step_fits_above_the_bar() {
        QFETCH(QString, step);
        _audio_error = "Error opening InputStream: Device unavailable";
        _open_on(step.toLatin1().constData());
        QWidget* window = _window();
        window->layout()->activate();
        QCoreApplication::processEvents();
        const QWidget* bar = window->findChild<QWidget*>(QStringLiteral("onboarding_nav"));
        QCOMPARE(bar->geometry(), QRect(0, 520 - 56, 680, 56));
        const auto* content = _find<QWidget>("onboarding_content");
        for (QWidget* w : content->findChildren<QWidget*>()) {
            if (!w->isVisibleTo(window)) {
                continue;
            }
            const QRect r(w->mapTo(window, QPoint(0, 0)), w->size());
            QVERIFY2(
                r.top() >= 0 && r.bottom() < bar->y(),
                qPrintable(w->objectName() + QStringLiteral(" at ") + QString::number(r.top()) +
                           QLatin1Char('-') + QString::number(r.bottom())));
            if (auto* label = qobject_cast<QLabel*>(w); label != nullptr && label->wordWrap()) {
                QVERIFY2(label->height() >= label->heightForWidth(label->width()),
                         qPrintable(label->objectName() + QStringLiteral(" is cut: ") +
                                    label->text().left(30)));
            }
        }
    }

    void welcome_picture_does_not_follow_the_hotkey() {
        onboarding::WelcomeIllustration picture;
        const QImage before = picture.grab().toImage().convertToFormat(QImage::Format_RGB32);
        _hotkey_display = "Ctrl + Shift + A";
        _settings->set("hotkey_keys", nlohmann::json::array({"Key.ctrl_l", "'a'"}));
        _wizard->start_onboarding(true);
        auto* shown = _find<onboarding::WelcomeIllustration>("onboarding_illustration");
        QVERIFY(shown != nullptr);
        QCOMPARE(shown->size(), QSize(600, 148));
        QCOMPARE(shown->grab().toImage().convertToFormat(QImage::Format_RGB32), before);
        // The key cap's fill, inside panel 1.
        QCOMPARE(before.pixelColor(40, 20), QColor(QStringLiteral("#2d4a6e")));
    }

    void sign_in_sends_the_trimmed_email_and_the_exact_password() {
        _server->answer(PASSWORD_PATH, {200, SESSION, 300ms});
        _open_on("sign_in");
        QCOMPARE(_find<QLineEdit>("onboarding_password")->echoMode(), QLineEdit::Password);
        _fill_form(QStringLiteral("  me@example.com \t"), QStringLiteral(" pass word "));
        QTest::mouseClick(_button("onboarding_signin"), Qt::LeftButton);
        QCOMPARE(_text("onboarding_status"), QStringLiteral("Signing in\u2026"));

        QTRY_COMPARE(_text("onboarding_status"), QStringLiteral("Signed in as me@example.com"));
        QVERIFY(
            _find<QLabel>("onboarding_status")->styleSheet().contains(QStringLiteral("#3fb950")));
        QVERIFY(_button("onboarding_continue")->isEnabled());
        // The form stays; the step is not rebuilt.
        QCOMPARE(_find<QLineEdit>("onboarding_password")->text(), QStringLiteral(" pass word "));
        QCOMPARE(_saved()["user_email"], nlohmann::json("me@example.com"));
        QCOMPARE(_settings->get_string("auth_token"), std::string("acc-1"));
        const auto r = _server->requests("/auth/v1/token").at(0);
        QCOMPARE(r.json,
                 (nlohmann::json{{"email", "me@example.com"}, {"password", " pass word "}}));
        QCOMPARE(r.header("apikey"), std::string("anon-key-for-tests"));
        // Neither the password nor a token reaches the log.
        const std::string log = test::read_file(*_dir / "streaming.log");
        QVERIFY(log.find("pass word") == std::string::npos);
        QVERIFY(log.find("acc-1") == std::string::npos);
    }

    void incomplete_forms_send_nothing_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("status");
        QTest::newRow("sign in, no e-mail") << "onboarding_signin"
                                            << " \t "
                                            << "secret1"
                                            << "Please enter email and password.";
        QTest::newRow("sign up, no password") << "onboarding_signup"
                                              << "a@b.c"
                                              << ""
                                              << "Please enter email and password.";
        QTest::newRow("sign up, 5 characters") << "onboarding_signup"
                                               << "a@b.c"
                                               << "12345"
                                               << "Password must be at least 6 characters.";
        QTest::newRow("sign up, 5 characters beyond the BMP")
            << "onboarding_signup"
            << "a@b.c"
            << "\U0001F600\U0001F600\U0001F600ab"
            << "Password must be at least 6 characters.";
    }
    void incomplete_forms_send_nothing() {
        QFETCH(QString, button);
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, status);
        _open_on("sign_in");
        _fill_form(email, password);
        QTest::mouseClick(_window()->findChild<QPushButton*>(button), Qt::LeftButton);
        QCOMPARE(_text("onboarding_status"), status);
        QVERIFY(
            _find<QLabel>("onboarding_status")->styleSheet().contains(QStringLiteral("#f85149")));
        QTest::qWait(200);
        QCOMPARE(_server->count(), std::size_t(0));
    }

    void sign_in_has_no_length_check() {
        _server->answer(PASSWORD_PATH, {400, "{}"});
        _open_on("sign_in");
        _fill_form(QStringLiteral("a@b.c"), QStringLiteral("12345"));
        QTest::mouseClick(_button("onboarding_signin"), Qt::LeftButton);
        QVERIFY(_server->wait_for_requests(1, "/auth/v1/token"));
    }

    void sign_up_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("signed_in");
        QTest::newRow("needs confirmation") << R"({"id": "u1", "email": "me@example.com"})"
                                            << "Account created! Please sign in." << false;
        QTest::newRow("empty access token")
            << R"({"access_token": "", "user": {"email": "me@example.com"}})"
            << "Account created! Please sign in." << false;
        QTest::newRow("with a session") << SESSION << "Signed in as me@example.com" << true;
    }
    void sign_up() {
        QFETCH(QString, answer);
        QFETCH(QString, status);
        QFETCH(bool, signed_in);
        _server->answer(SIGNUP_PATH, {200, answer.toStdString()});
        _open_on("sign_in");
        _fill_form(QStringLiteral(" me@example.com"), QStringLiteral("secret"));
        QTest::mouseClick(_button("onboarding_signup"), Qt::LeftButton);
        QCOMPARE(_text("onboarding_status"), QStringLiteral("Creating account\u2026"));
        QTRY_COMPARE(_text("onboarding_status"), status);
        QVERIFY(
            _find<QLabel>("onboarding_status")->styleSheet().contains(QStringLiteral("#3fb950")));
        QCOMPARE(_button("onboarding_continue")->isEnabled(), signed_in);
        QCOMPARE(_settings->get_string("auth_token").empty(), !signed_in);
        QCOMPARE(_server->requests(SIGNUP_PATH).at(0).json,
                 (nlohmann::json{{"email", "me@example.com"}, {"password", "secret"}}));
    }

    void failures_show_the_first_80_characters() {
        // A long service address makes the client's description longer than 80.
        const std::string prefix = "/a/rather/long/route/to/the/auth/service/of/this/test";
        _make_account(_server->url() + prefix);
        _make_wizard();
        _server->answer(prefix + PASSWORD_PATH, {401, R"({"error": "invalid_grant"})"});
        _open_on("sign_in");
        _fill_form(QStringLiteral("me@example.com"), QStringLiteral("wrong-pass"));
        QTest::mouseClick(_button("onboarding_signin"), Qt::LeftButton);
        QTRY_VERIFY(_text("onboarding_status").startsWith(QStringLiteral("Error: ")));
        const QString text = _text("onboarding_status");
        QVERIFY2(text.startsWith(QStringLiteral("Error: HTTP 401")), qPrintable(text));
        QCOMPARE(text.size(), qsizetype(7 + 80));
        QVERIFY(
            _find<QLabel>("onboarding_status")->styleSheet().contains(QStringLiteral("#f85149")));
        QVERIFY(!_button("onboarding_continue")->isEnabled());
        QCOMPARE(_find<QLineEdit>("onboarding_password")->text(), QStringLiteral("wrong-pass"));
        const std::string log = test::read_file(*_dir / "streaming.log");
        QVERIFY2(log.find("Onboarding sign-in failed: HTTP 401") != std::string::npos, log.c_str());
        QVERIFY(log.find("wrong-pass") == std::string::npos);
    }

    void the_last_answer_to_arrive_is_shown() {
        _server->script(PASSWORD_PATH, {{401, "{}", 600ms}, {200, SESSION}});
        _open_on("sign_in");
        _fill_form(QStringLiteral("me@example.com"), QStringLiteral("pw"));
        QTest::mouseClick(_button("onboarding_signin"), Qt::LeftButton);
        QVERIFY(_server->wait_for_requests(1, "/auth/v1/token"));
        QTest::mouseClick(_button("onboarding_signin"), Qt::LeftButton);
        QVERIFY(_server->wait_for_requests(2, "/auth/v1/token"));
        QTRY_COMPARE(_text("onboarding_status"), QStringLiteral("Signed in as me@example.com"));
        QTRY_VERIFY(_text("onboarding_status").startsWith(QStringLiteral("Error: HTTP 401")));
        QTRY_COMPARE(_wizard->auth_requests_running(), 0);
    }

    void a_late_answer_changes_no_widget_but_keeps_the_session() {
        _server->answer(PASSWORD_PATH, {200, SESSION, 500ms});
        _open_on("sign_in");
        _fill_form(QStringLiteral("me@example.com"), QStringLiteral("pw"));
        QTest::mouseClick(_button("onboarding_signin"), Qt::LeftButton);
        // Away and back: a fresh form that the answer must leave alone.
        QTest::mouseClick(_button("onboarding_back"), Qt::LeftButton);
        QTest::mouseClick(_button("onboarding_continue"), Qt::LeftButton);
        QCOMPARE(_wizard->onboarding_step, _step("sign_in"));
        QTRY_COMPARE(_wizard->auth_requests_running(), 0);
        QTest::qWait(100);
        QCOMPARE(_settings->get_string("auth_token"), std::string("acc-1"));
        QCOMPARE(_text("onboarding_status"), QString());
        QVERIFY(!_button("onboarding_continue")->isEnabled());
    }

    void destroying_the_wizard_during_a_request_is_safe() {
        _server->answer(PASSWORD_PATH, {200, SESSION, 300ms});
        _open_on("sign_in");
        _fill_form(QStringLiteral("me@example.com"), QStringLiteral("pw"));
        QTest::mouseClick(_button("onboarding_signin"), Qt::LeftButton);
        QVERIFY(_server->wait_for_requests(1, "/auth/v1/token"));
        _wizard.reset();
        QTRY_COMPARE(_settings->get_string("auth_token"), std::string("acc-1"));
        QTest::qWait(200);  // the dropped result comes through the dispatcher
        _make_wizard();     // for cleanup()
    }

    void sign_out_clears_the_session_and_shows_the_form() {
        _settings->set("auth_token", "acc-0");
        _settings->set("refresh_token", "ref-0");
        _settings->set("token_expires_at", 1'900'000'000);
        _settings->set("user_email", "old@example.com");
        _open_on("sign_in");
        QCOMPARE(_text("onboarding_signed_in"), QStringLiteral("Signed in as old@example.com"));
        QVERIFY(_button("onboarding_continue")->isEnabled());
        QVERIFY(_find<QLineEdit>("onboarding_email") == nullptr);

        QTest::mouseClick(_button("onboarding_signout"), Qt::LeftButton);
        const nlohmann::json saved = _saved();
        QCOMPARE(saved["auth_token"], nlohmann::json(""));
        QCOMPARE(saved["refresh_token"], nlohmann::json(""));
        QCOMPARE(saved["token_expires_at"], nlohmann::json(0));
        QCOMPARE(saved["user_email"], nlohmann::json(""));
        QVERIFY(_find<QLineEdit>("onboarding_email") != nullptr);
        QCOMPARE(_text("onboarding_signed_in"), QStringLiteral("<none>"));
        QVERIFY(!_button("onboarding_continue")->isEnabled());
        QCOMPARE(_server->count(), std::size_t(0));
    }

    void style_buttons_store_the_mode_and_refresh_the_pill() {
        _open_on("hotkey");
        auto* toggle = _button("onboarding_toggle");
        auto* ptt = _button("onboarding_ptt");
        QCOMPARE(ptt->size(), QSize(110, 28));
        QVERIFY(toggle->styleSheet().contains(QStringLiteral("#2d6bb0")));
        QVERIFY(ptt->styleSheet().contains(QStringLiteral("#21262d")));

        QTest::mouseClick(ptt, Qt::LeftButton);
        QCOMPARE(_saved()["mode"], nlohmann::json("Push-to-Talk"));
        QCOMPARE(_calls, std::vector<std::string>{"refresh_mode_button"});
        QVERIFY(ptt->styleSheet().contains(QStringLiteral("#2d6bb0")));
        QVERIFY(toggle->styleSheet().contains(QStringLiteral("#21262d")));

        // Drawn again, the step shows the stored style.
        _wizard->_render_onboarding_step();
        QVERIFY(_button("onboarding_ptt")->styleSheet().contains(QStringLiteral("#2d6bb0")));
        QTest::mouseClick(_button("onboarding_toggle"), Qt::LeftButton);
        QCOMPARE(_saved()["mode"], nlohmann::json("Toggle"));
        QCOMPARE(_calls.size(), std::size_t(2));
    }

    void change_hotkey_captures_and_the_label_follows() {
        _open_on("hotkey");
        QCOMPARE(_text("onboarding_hotkey_label"), QStringLiteral("Current: F9"));
        QTest::mouseClick(_button("onboarding_change_hotkey"), Qt::LeftButton);
        QCOMPARE(_calls, std::vector<std::string>{"start_binding"});

        // The capture reports the new combination at once when released...
        _wizard->_set_wizard_hotkey_label("Current: Ctrl + Shift + A");
        QCOMPARE(_text("onboarding_hotkey_label"), QStringLiteral("Current: Ctrl + Shift + A"));
        // ...and the delayed refresh reads the settings as they are then.
        _hotkey_display = "F8";
        QTRY_COMPARE_WITH_TIMEOUT(_text("onboarding_hotkey_label"), QStringLiteral("Current: F8"),
                                  10'000);

        // Off the step, a capture's report changes nothing.
        _wizard->_onboarding_back();
        _wizard->_set_wizard_hotkey_label("Current: F7");
        QCOMPARE(_text("onboarding_hotkey_label"), QStringLiteral("<none>"));
    }

    void the_test_box_takes_the_focus_and_lights_its_hint() {
        _open_on("hotkey");
        auto* box = _find<QPlainTextEdit>("onboarding_test_box");
        QCOMPARE(box->size(), QSize(596, 68));
        QCOMPARE(box->placeholderText(),
                 QStringLiteral("Dictate something here using your hotkey..."));
        QVERIFY(QTest::qWaitForWindowActive(_window()));
        QTRY_VERIFY(box->hasFocus());
        auto* hint = _find<QLabel>("onboarding_test_hint");
        QTRY_VERIFY(hint->styleSheet().contains(QStringLiteral("#58a6ff")));
        _button("onboarding_change_hotkey")->setFocus();
        QTRY_VERIFY(hint->styleSheet().contains(QStringLiteral("#8b949e")));
        QTest::mouseClick(box->viewport(), Qt::LeftButton);
        QVERIFY(hint->styleSheet().contains(QStringLiteral("#58a6ff")));
        // The box is an ordinary text box: typing goes in.
        QTest::keyClicks(box, QStringLiteral("hello"));
        QCOMPARE(box->toPlainText(), QStringLiteral("hello"));
    }

    void done_step_holds_the_confetti_canvas() {
        _open_on("done");
        auto* canvas = _find<onboarding::ConfettiCanvas>("onboarding_confetti");
        QVERIFY(canvas != nullptr);
        QCOMPARE(canvas->height(), 180);
        QTRY_VERIFY(_wizard->confetti().running());
        QCOMPARE(_wizard->confetti().confetti_items().size(), std::size_t{36});
        // Leaving stops it.
        _wizard->_onboarding_back();
        QVERIFY(!_wizard->confetti().running());

        // Leaving within 60 ms: nothing starts afterwards.
        _open_on("done");
        _wizard->_onboarding_back();
        QTest::qWait(200);
        QVERIFY(!_wizard->confetti().running());
    }

    void finishing_the_walkthrough_leads_to_the_hotkey_step() {
        _open_on("pill_walkthrough");
        QVERIFY(!_button("onboarding_continue")->isVisible());
        // Skip through the first three substeps to the simulation.
        for (int substep = 0; substep < 3; ++substep) {
            auto* skip = _find<QPushButton>("wt_skip");
            QVERIFY(skip != nullptr);
            QTest::mouseClick(skip, Qt::LeftButton);
            QTRY_COMPARE(_wizard->walkthrough().substep(), substep + 1);
        }
        auto* simulate = _find<QPushButton>("wt_simulate");
        QVERIFY(simulate != nullptr);
        QTest::mouseClick(simulate, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(_wizard->walkthrough().substep_done(), 30'000);
        QTest::mouseClick(_find<QPushButton>("wt_continue"), Qt::LeftButton);
        QTRY_COMPARE(_wizard->onboarding_step, _step("hotkey"));
        QVERIFY(_button("onboarding_continue")->isVisible());
        QVERIFY(_find<QWidget>("onboarding_hotkey_label") != nullptr);
    }

    void opened_from_settings_it_stays_above_them() {
        _settings_window = std::make_unique<QWidget>();
        _settings_window->show();
        _wizard->start_onboarding(true, "settings");
        QCOMPARE(_wizard->onboarding_source, std::string("settings"));
        QVERIFY(_window()->windowHandle() != nullptr);
        QCOMPARE(_window()->windowHandle()->transientParent(), _settings_window->windowHandle());
        QVERIFY(QTest::qWaitForWindowActive(_window()));
        QTest::mouseClick(_button("onboarding_skip"), Qt::LeftButton);
        QTRY_COMPARE(QApplication::activeWindow(), _settings_window.get());

        // Closing the settings window leaves a wizard opened from it alone.
        _wizard->start_onboarding(true, "settings");
        QPointer<QWidget> wizard_window = _window();
        _settings_window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!wizard_window.isNull());
        QVERIFY(_wizard->onboarding_active);
        QTest::mouseClick(_button("onboarding_skip"), Qt::LeftButton);
        QVERIFY(!_wizard->onboarding_active);
    }
};

QTEST_MAIN(OnboardingWizardTest)
#include "onboarding_wizard_test.moc"
