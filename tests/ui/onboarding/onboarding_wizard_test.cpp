// The onboarding wizard under the offscreen platform, with a local server
// playing the auth service and hooks that record what the wizard asks of
// the application.
#include <QApplication>
#include <QFontDatabase>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QWindow>
#include <QtTest>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account/account.h"
#include "account/local_account.h"
#include "core/diagnostic_log.h"
#include "core/settings_store.h"
#include "core/ui_dispatcher.h"
#include "platform/fake/fake_platform.h"
#include "support/qtest_json.h"
#include "support/temp_dir.h"
#include "support/test_http_server.h"
#include "support/widget_lookup.h"
#include "ui/onboarding/confetti.h"
#include "ui/onboarding/onboarding_wizard.h"
#include "ui/onboarding/welcome_illustration.h"

using namespace tavaro;
using namespace std::chrono_literals;

namespace {

// Replies are registered under this path with its query string, while the tests wait for, count
// and fetch the requests under "/auth/v1/token" alone.
constexpr char kPasswordPath[] = "/auth/v1/token?grant_type=password";
// Used both to register a reply and to look up the requests, since it has no query string.
constexpr char kSignupPath[] = "/auth/v1/signup";
// A complete session reply. The tests expect "acc-1" as the stored auth_token and the address in
// "user" in the "Signed in as" status.
constexpr char kSession[] =
    R"({"access_token": "acc-1", "refresh_token": "ref-1", "expires_in": 3600,
        "user": {"email": "me@example.com"}})";

// The index of a step key.
int step(const char* key) {
    // An unknown key is not reported: std::find then returns the end, and the result is one past
    // the last step's index.
    const auto& steps = onboarding::OnboardingWizard::all_steps();
    return static_cast<int>(std::find(steps.begin(), steps.end(), key) - steps.begin());
}

}  // namespace

// Each test drives a real wizard, account and settings store through the widgets, then checks the
// labels, settings.json, the requests the server received and what the hooks recorded. QtTest
// calls init() before and cleanup() after each test and each data row, on one shared object, so a
// test's changes to the members last until those two undo them. A slot whose name ends in _data
// supplies the rows for the test of the same name.
class OnboardingWizardTest : public QObject {
    Q_OBJECT

  private:
    // Holds settings.json and streaming.log, which the tests read back to see what was really
    // written.
    std::unique_ptr<test::TempDir> dir_;
    // Plays two parts: make_account() passes its address as the app's own server, and init() as
    // the auth service too.
    std::unique_ptr<test::TestHttpServer> server_;
    // A plain member that init() does not rebuild. The local account test calls protect() on it to
    // work out what the saved password must look like.
    platform::FakeTokenProtector tokens_;
    std::unique_ptr<SettingsStore> settings_;
    std::unique_ptr<UiDispatcher> dispatcher_;
    std::unique_ptr<account::Account> account_;
    // Built last and destroyed first, because it is given references to the settings, the
    // dispatcher and the account.
    std::unique_ptr<onboarding::OnboardingWizard> wizard_;

    // What the hooks saw and answer.
    std::optional<std::string> audio_error_;
    // What the init_audio_stream hook puts into audio_error_. A test sets it to decide what
    // Re-check finds: a text for another failure, empty for a microphone that now works.
    std::optional<std::string> audio_error_after_init_;
    // The names of four hooks in the order they were called: the two audio hooks, start_binding
    // and refresh_mode_button. The checks after onboarding are counted in checks_ instead.
    std::vector<std::string> calls_;
    int checks_ = 0;
    // Starts as true, so that finding it false shows both that the hook ran and that the wizard
    // was already inactive at that moment.
    bool active_during_checks_ = true;
    std::string hotkey_display_ = "F9";
    // Null unless a test makes one. The hook hands out the raw pointer each time it is asked, so
    // after a reset it answers null.
    std::unique_ptr<QWidget> settings_window_;
    bool local_offered_ = true;
    std::string local_server_down_;  // what the wait for the local server says; empty: it answers

    // Needs server_, settings_ and dispatcher_ to exist, since it dereferences all three.
    void make_account(const std::string& auth_url) {
        account_ = std::make_unique<account::Account>(
            account::AccountConfig{auth_url, "anon-key-for-tests", server_->url()}, *settings_,
            *dispatcher_, [] {});
    }

    // The hooks capture this and read the members when they are called, not now. A test can
    // therefore change hotkey_display_, local_offered_ or audio_error_ after the wizard is made
    // and the next call sees the new value. The settings, dispatcher and account are bound here
    // and must already exist.
    void make_wizard() {
        wizard_ = std::make_unique<onboarding::OnboardingWizard>(onboarding::WizardHooks{
            .settings = *settings_,
            .dispatcher = *dispatcher_,
            .account = *account_,
            .audio_error = [this] { return audio_error_; },
            .clear_audio_error =
                [this] {
                    calls_.push_back("clear_audio_error");
                    // Emptied first, so an error seen after a re-check can come only from the
                    // init_audio_stream hook below.
                    audio_error_.reset();
                },
            .init_audio_stream =
                [this] {
                    calls_.push_back("init_audio_stream");
                    // Copies the optional as it is: an empty one leaves no error, which the
                    // microphone step shows as ready.
                    audio_error_ = audio_error_after_init_;
                },
            .run_post_onboarding_checks =
                [this] {
                    ++checks_;
                    // Reads the flag from inside the hook, because after the close it would be
                    // false whatever the order had been.
                    active_during_checks_ = wizard_->active;
                },
            .start_binding = [this] { calls_.push_back("start_binding"); },
            .refresh_mode_button = [this] { calls_.push_back("refresh_mode_button"); },
            .settings_window = [this] { return settings_window_.get(); },
            .hotkey_display = [this] { return hotkey_display_; },
            .local_way_offered = [this] { return local_offered_; },
            .wait_for_local_server = [this] { return local_server_down_; },
        });
    }

    // Null when no window is open, both after a start that was refused and after a close; the
    // tests check for either through this.
    QWidget* wizard_window() const { return wizard_->window.data(); }

    // Gives null when there is no such widget, and several tests use that to check that something
    // is absent. Look content widgets up again after a step is drawn anew; the buttons of the bar
    // can be kept across steps.
    template <typename T>
    T* find(const char* name) const {
        return test::named<T>(wizard_window(), name);
    }
    QPushButton* button(const char* name) const { return find<QPushButton>(name); }
    QString text_of(const char* name) const {
        auto* label = find<QLabel>(name);
        // A missing label gives a text of its own, so that it differs from a label that is there
        // but empty, and a comparison fails with a readable message instead of a null dereference.
        return label == nullptr ? QStringLiteral("<none>") : label->text();
    }

    // Jumps straight to a step without passing those before it, so their conditions, such as being
    // signed in, do not apply. The start is forced, and with a wizard already open it changes
    // nothing, so this can be called again in the middle of a test.
    void open_on(const char* key) {
        wizard_->start(true);
        wizard_->step = step(key);
        wizard_->render_step();
    }

    // The sign-in form must be on screen: when a session exists the step has no such fields, and
    // the lookups give null.
    void fill_form(const QString& email, const QString& password) {
        find<QLineEdit>("onboarding_email")->setText(email);
        find<QLineEdit>("onboarding_password")->setText(password);
    }

    // The file as saved, not the map in memory.
    nlohmann::json saved_settings() const {
        // Throws if the file is missing or is not JSON, so call it only after something has been
        // saved.
        return nlohmann::json::parse(test::read_file(*dir_ / "settings.json"));
    }

  private Q_SLOTS:
    // The order follows the dependencies: the account needs the server's address, the settings and
    // the dispatcher, and the wizard needs the last two and the account. The plain members are put
    // back by hand because the same test object serves all the tests.
    void init() {
        dir_ = std::make_unique<test::TempDir>();
        // Each test gets a log of its own, so a search for a password or a token covers that test
        // alone.
        set_log_file(*dir_ / "streaming.log");
        server_ = std::make_unique<test::TestHttpServer>();
        settings_ = std::make_unique<SettingsStore>(*dir_ / "settings.json", tokens_);
        dispatcher_ = std::make_unique<UiDispatcher>();
        make_account(server_->url());
        audio_error_.reset();
        audio_error_after_init_.reset();
        calls_.clear();
        checks_ = 0;
        active_during_checks_ = true;
        hotkey_display_ = "F9";
        local_offered_ = true;
        local_server_down_.clear();
        make_wizard();
    }

    // Runs after a failed test as well, so it may find requests still under way. It takes things
    // down roughly in the reverse order of init(), users before what they use.
    void cleanup() {
        // Workers use the account and the dispatcher: let them finish first.
        QTRY_COMPARE_WITH_TIMEOUT(wizard_->auth_requests_running(), 0, 20'000);
        wizard_.reset();
        settings_window_.reset();
        // Carries out the deletions that were put off with deleteLater() now, while the account
        // and the dispatcher still exist, instead of in the middle of the next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        account_.reset();
        dispatcher_.reset();
        settings_.reset();
        server_.reset();
        // Has to come before dir_ is reset: the path is built from it, and the log should have
        // moved off the file in that directory before the directory goes.
        set_log_file(*dir_ / "gone" / "streaming.log");
        dir_.reset();
    }

    void opens_once_on_welcome() {
        wizard_->start(true);
        QVERIFY(wizard_->active);
        QWidget* w = wizard_window();
        QVERIFY(w != nullptr && w->isVisible());
        QCOMPARE(w->windowTitle(), QStringLiteral("Tavaro \u2014 Setup"));
        QCOMPARE(w->size(), QSize(680, 520));
        // Equal minimum and maximum sizes mean that the user cannot resize the window.
        QCOMPARE(w->minimumSize(), w->maximumSize());
        QVERIFY(!(w->windowFlags() & Qt::WindowStaysOnTopHint));
        QCOMPARE(wizard_->steps,
                 (std::vector<std::string>{"welcome", "sign_in", "modes", "microphone",
                                           "pill_walkthrough", "hotkey", "done"}));
        QCOMPARE(text_of("onboarding_heading"), QStringLiteral("Welcome to Tavaro"));
        // The font asked for, not the one found: families() returns the request, so this holds on
        // a machine without that font.
        QCOMPARE(find<QLabel>("onboarding_heading")->font().families().front(),
                 QStringLiteral("Segoe UI"));
        QCOMPARE(find<QLabel>("onboarding_heading")->font().pointSize(), 20);
        QVERIFY(find<QLabel>("onboarding_heading")->font().bold());
        QCOMPARE(button("onboarding_skip")->text(), QStringLiteral("Skip Setup"));

        // A second start neither opens another window nor goes back to welcome.
        wizard_->next();
        // Called with another source on purpose: the open wizard keeps its step and also the
        // source of its first start, which is "startup" when none is given.
        wizard_->start(true, "settings");
        QCOMPARE(wizard_window(), w);
        QCOMPARE(wizard_->step, 1);
        QCOMPARE(wizard_->source, std::string("startup"));
        int windows = 0;
        // Counts by object name over all top-level widgets, since comparing the wizard's own
        // pointer would not reveal a second window left open beside it.
        for (QWidget* top : QApplication::topLevelWidgets()) {
            windows += top->objectName() == QStringLiteral("onboarding_window") ? 1 : 0;
        }
        QCOMPARE(windows, 1);
    }

    void completed_onboarding_opens_only_when_forced() {
        settings_->set("onboarding_completed", true);
        // Not forced, so the stored flag decides and no window is made.
        wizard_->start();
        QVERIFY(!wizard_->active);
        QVERIFY(wizard_window() == nullptr);
        wizard_->start(true);
        QVERIFY(wizard_->active);
        // A forced start begins at welcome even though onboarding was completed before.
        QCOMPARE(wizard_->step, 0);
    }

    void the_bar_follows_the_steps() {
        wizard_->start(true);
        // These pointers are used through the whole test: the bar's widgets stay the same while
        // the content above them changes.
        auto* next = button("onboarding_continue");
        auto* back = button("onboarding_back");
        auto* progress = find<QProgressBar>("onboarding_progress");
        QVERIFY(!back->isEnabled());
        QVERIFY(next->isEnabled());

        // Nobody signed in: sign_in holds the user back, welcome does not.
        QTest::mouseClick(next, Qt::LeftButton);
        QCOMPARE(text_of("onboarding_step_label"), QStringLiteral("Step 2 of 7"));
        // The bar counts from one and the steps from zero: index 1, sign_in, shows as value 2 of
        // 7.
        QCOMPARE(progress->value(), 2);
        QCOMPARE(progress->maximum(), 7);
        QVERIFY(!next->isEnabled());
        QVERIFY(back->isEnabled());
        QTest::mouseClick(back, Qt::LeftButton);
        QCOMPARE(wizard_->step, 0);
        // Continue is judged afresh for each step: disabled on sign_in, it is enabled again on
        // welcome.
        QVERIFY(next->isEnabled());
        QTest::mouseClick(next, Qt::LeftButton);
        QVERIFY(!next->isEnabled());

        // Signed in, every step lets the user on; the walkthrough hides
        // Continue and the next step shows it again.
        settings_->set("auth_token", "tok");
        // The token was written behind the wizard's back, so the step is drawn again for the bar
        // to take it in.
        wizard_->render_step();
        QVERIFY(next->isEnabled());
        const std::vector<QString> headings{QStringLiteral("Tavaro works in 3 modes"),
                                            QStringLiteral("Microphone Access")};
        // Two clicks, from sign_in to modes and from modes to microphone; the third click, below,
        // reaches the walkthrough.
        for (const QString& heading : headings) {
            QTest::mouseClick(next, Qt::LeftButton);
            QCOMPARE(text_of("onboarding_heading"), heading);
        }
        QTest::mouseClick(next, Qt::LeftButton);
        QCOMPARE(wizard_->step, step("pill_walkthrough"));
        QCOMPARE(text_of("onboarding_step_label"), QStringLiteral("Step 5 of 7"));
        // isHidden() asks whether this very widget was hidden, whatever the state of its parents.
        QVERIFY(next->isHidden());
        QVERIFY(!back->isHidden() && back->isEnabled());
        QVERIFY(!button("onboarding_skip")->isHidden());
        // With Continue hidden there is nothing to click, so the test moves on by calling next()
        // itself.
        wizard_->next();
        QCOMPARE(text_of("onboarding_heading"), QStringLiteral("Set Your Hotkey"));
        QVERIFY(!next->isHidden());
        QTest::mouseClick(next, Qt::LeftButton);
        QCOMPARE(text_of("onboarding_step_label"), QStringLiteral("Step 7 of 7"));
        QCOMPARE(text_of("onboarding_heading"), QStringLiteral("You're all set!"));
        QCOMPARE(next->text(), QStringLiteral("Continue"));

        // Continue on the last step finishes.
        QTest::mouseClick(next, Qt::LeftButton);
        QVERIFY(!wizard_->active);
        // Read from the file, which shows that finishing also saved the flag.
        QCOMPARE(saved_settings()["onboarding_completed"], nlohmann::json(true));
    }

    void every_close_runs_the_checks_once_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("completed");
        QTest::newRow("skip setup") << "skip" << true;
        QTest::newRow("enter on the window") << "enter" << true;
        QTest::newRow("continue on done") << "done" << true;
        // The only way of closing here that leaves onboarding uncompleted.
        QTest::newRow("title bar") << "title bar" << false;
    }
    void every_close_runs_the_checks_once() {
        QFETCH(QString, how);
        QFETCH(bool, completed);
        wizard_->start(true);
        // A guarded pointer, because the window is deleted during the test and this must turn null
        // by itself.
        QPointer<QWidget> window = wizard_window();
        if (how == QStringLiteral("skip")) {
            QTest::mouseClick(button("onboarding_skip"), Qt::LeftButton);
        } else if (how == QStringLiteral("enter")) {
            // Sent to the window itself and not to a field;
            // enter_closes_except_in_the_password_field covers the fields.
            QTest::keyClick(window, Qt::Key_Return);
        } else if (how == QStringLiteral("done")) {
            wizard_->step = step("done");
            wizard_->render_step();
            QTest::mouseClick(button("onboarding_continue"), Qt::LeftButton);
        } else {
            // close() sends the same close event as the button in the title bar.
            window->close();
        }
        QVERIFY(!wizard_->active);
        // The wizard lets go of its window at once, but the widget itself is deleted later by the
        // event loop, which is why the check of the guarded pointer further down has to wait.
        QVERIFY(wizard_window() == nullptr);
        QCOMPARE(checks_, 1);
        QVERIFY(!active_during_checks_);
        QCOMPARE(settings_->get_bool("onboarding_completed", false), completed);
        // After a close from the title bar nothing need have been saved, so there may be no file
        // to parse.
        if (completed) {
            QCOMPARE(saved_settings()["onboarding_completed"], nlohmann::json(true));
        }
        QTRY_VERIFY(window.isNull());

        // Closed, it closes nothing more; it opens again on welcome.
        wizard_->close(true);
        // Still one: close(true) on a closed wizard does not run the checks a second time.
        QCOMPARE(checks_, 1);
        wizard_->start(true);
        QCOMPARE(wizard_->step, 0);
        QVERIFY(wizard_window() != nullptr);
    }

    void enter_closes_except_in_the_password_field_data() {
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("widget");
        QTest::addColumn<bool>("closes");
        QTest::newRow("e-mail field") << "sign_in"
                                      << "onboarding_email" << true;
        // Enter in this field submits the form, so the window has to stay open to show the
        // outcome.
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
        // A refusal, so that the password row ends in an error status and no session changes the
        // step.
        server_->answer(kPasswordPath, {400, R"({"error": "invalid_grant"})"});
        // The fetched "step" hides the function of that name here, so the key goes through
        // open_on(). The temporary byte array lives until the end of this statement, which is long
        // enough for the call.
        open_on(step.toLatin1().constData());
        if (step == QStringLiteral("sign_in")) {
            fill_form(QStringLiteral("me@example.com"), QStringLiteral("pw"));
        }
        // Looked up as a plain QWidget because the rows name line edits, a text box and a button.
        auto* target = wizard_window()->findChild<QWidget*>(widget);
        QVERIFY(target != nullptr);
        // Null in every row except the test box, and then the check for a new line is skipped.
        auto* box = qobject_cast<QPlainTextEdit*>(target);
        QTest::keyClick(target, Qt::Key_Return);
        QCOMPARE(wizard_->active, !closes);
        QCOMPARE(settings_->get_bool("onboarding_completed", false), closes);
        if (box != nullptr) {
            // The box can still be read although the window was closed: its deletion waits for the
            // event loop, which has not run since the key press.
            QCOMPARE(box->toPlainText(), QString());  // no new line went in
        }
        if (!closes) {
            // It signed in instead.
            QVERIFY(server_->wait_for_requests(1, "/auth/v1/token"));
            // Arriving at the server is not enough: the reply still has to travel back to the UI,
            // and the retrying check keeps the event loop running meanwhile.
            QTRY_VERIFY(text_of("onboarding_status").startsWith(QStringLiteral("Error: ")));
        }
    }

    void microphone_step_shows_the_error_and_rechecks() {
        // Two different texts, so that the one shown tells whether it came from before or after
        // the re-check.
        audio_error_ = "Error opening InputStream: Device unavailable";
        audio_error_after_init_ = "Error opening InputStream: still unavailable";
        open_on("microphone");
        QCOMPARE(
            text_of("onboarding_mic_status"),
            QStringLiteral("No microphone found: Error opening InputStream: Device unavailable"));
        QVERIFY(find<QLabel>("onboarding_mic_status")
                    ->styleSheet()
                    .contains(QStringLiteral("#f85149")));
        QVERIFY(find<QLabel>("onboarding_mic_note") == nullptr);
        // A missing microphone does not hold the user back; the step reports it and lets them go
        // on.
        QVERIFY(button("onboarding_continue")->isEnabled());

        // Still failing: the new reason is shown.
        QTest::mouseClick(button("onboarding_recheck"), Qt::LeftButton);
        // The order matters: clearing after the new attempt would wipe out the reason that the
        // attempt has just reported.
        QCOMPARE(calls_, (std::vector<std::string>{"clear_audio_error", "init_audio_stream"}));
        QCOMPARE(
            text_of("onboarding_mic_status"),
            QStringLiteral("No microphone found: Error opening InputStream: still unavailable"));

        // Plugged in: ready, with the note and without Re-check.
        audio_error_after_init_.reset();
        // The button is looked up again for this second click, since the outcome of the first has
        // been drawn in between.
        QTest::mouseClick(button("onboarding_recheck"), Qt::LeftButton);
        QCOMPARE(text_of("onboarding_mic_status"), QStringLiteral("Microphone detected and ready"));
        QVERIFY(find<QLabel>("onboarding_mic_status")
                    ->styleSheet()
                    .contains(QStringLiteral("#3fb950")));
        // Once the microphone works there is nothing to check again, so the button is gone and not
        // merely disabled.
        QVERIFY(button("onboarding_recheck") == nullptr);

        // The note says what the microphone setting does: kept ready, it is
        // always open; opened only while dictating, it is closed otherwise.
        QCOMPARE(text_of("onboarding_mic_note"),
                 QStringLiteral("Your mic stays ready so your first word is never cut off.\n"
                                "Only what you say around a press of your hotkey is used "
                                "(Settings can change this)."));
        settings_->set(settings::kMicrophoneMode, std::string(settings::kMicrophoneOnDemand));
        // The wizard is already open, so this only draws the step again, now with the changed
        // setting.
        open_on("microphone");
        QCOMPARE(text_of("onboarding_mic_note"),
                 QStringLiteral("Tavaro only listens when you press your hotkey.\n"
                                "Your mic is never active otherwise."));
    }

    void every_step_fits_above_the_bar_data() {
        QTest::addColumn<QString>("step");
        // Six of the seven steps; the walkthrough is not among the rows.
        for (const char* key : {"welcome", "sign_in", "modes", "microphone", "hotkey", "done"}) {
            QTest::newRow(key) << key;
        }
    }
    void every_step_fits_above_the_bar() {
        if (QFontDatabase::families().isEmpty()) {
            // Qt's offscreen plugin on Windows (the win64 tests under Wine)
            // has no fonts, so text takes made-up sizes there.
            QSKIP("no fonts on this Qt platform plugin: text sizes would be made up");
        }
        QFETCH(QString, step);
        // Matters to the microphone row, which is measured with its error text and the Re-check
        // button showing.
        audio_error_ = "Error opening InputStream: Device unavailable";
        open_on(step.toLatin1().constData());
        QWidget* window = wizard_window();
        // Forces the layout to place everything now; before that the widgets may still have
        // provisional sizes and the measurements below would mean nothing.
        window->layout()->activate();
        QCoreApplication::processEvents();
        const QWidget* bar = window->findChild<QWidget*>(QStringLiteral("onboarding_nav"));
        // The window is 680 by 520 and the bar takes the lowest 56 pixels, so it starts at y =
        // 464.
        QCOMPARE(bar->geometry(), QRect(0, 520 - 56, 680, 56));
        const auto* content = find<QWidget>("onboarding_content");
        for (QWidget* w : content->findChildren<QWidget*>()) {
            // Judged relative to the window: a widget hidden by itself or by a parent inside the
            // window takes no space that the user sees.
            if (!w->isVisibleTo(window)) {
                continue;
            }
            // A nested widget's position is relative to its own parent, so it is mapped to the
            // window before it is compared with the bar.
            const QRect r(w->mapTo(window, QPoint(0, 0)), w->size());
            // QRect::bottom() is top + height - 1. A widget at y = 400 with height 64 has its
            // bottom at 463 and just fits above the bar at 464; one pixel more fails.
            QVERIFY2(
                r.top() >= 0 && r.bottom() < bar->y(),
                qPrintable(w->objectName() + QStringLiteral(" at ") + QString::number(r.top()) +
                           QLatin1Char('-') + QString::number(r.bottom())));
            // A wrapped label can lie above the bar and still lose its last lines, so its height
            // is also compared with what its text needs at its actual width.
            if (auto* label = qobject_cast<QLabel*>(w); label != nullptr && label->wordWrap()) {
                QVERIFY2(label->height() >= label->heightForWidth(label->width()),
                         qPrintable(label->objectName() + QStringLiteral(" is cut: ") +
                                    label->text().left(30)));
            }
        }
    }

    void welcome_picture_does_not_follow_the_hotkey() {
        onboarding::WelcomeIllustration picture;
        // The reference is taken from a separate widget before the hotkey changes. Both pictures
        // are converted to one format, so the comparison depends on the colours alone.
        const QImage before = picture.grab().toImage().convertToFormat(QImage::Format_RGB32);
        hotkey_display_ = "Ctrl + Shift + A";
        // Changes the stored keys as well as the hook's answer, so the picture would differ if it
        // followed either of them.
        settings_->set("hotkey_keys", nlohmann::json::array({"Key.ctrl_l", "'a'"}));
        wizard_->start(true);
        auto* shown = find<onboarding::WelcomeIllustration>("onboarding_illustration");
        QVERIFY(shown != nullptr);
        QCOMPARE(shown->size(), QSize(600, 148));
        QCOMPARE(shown->grab().toImage().convertToFormat(QImage::Format_RGB32), before);
        // The key cap's fill, inside panel 1.
        QCOMPARE(before.pixelColor(40, 20), QColor(QStringLiteral("#2d4a6e")));
    }

    void sign_in_sends_the_trimmed_email_and_the_exact_password() {
        // The delay leaves time to see the interim status before the answer replaces it.
        server_->answer(kPasswordPath, {200, kSession, 300ms});
        open_on("sign_in");
        QCOMPARE(find<QLineEdit>("onboarding_password")->echoMode(), QLineEdit::Password);
        // Blanks around both values: they must be gone from the e-mail and kept in the password.
        fill_form(QStringLiteral("  me@example.com \t"), QStringLiteral(" pass word "));
        QTest::mouseClick(button("onboarding_signin"), Qt::LeftButton);
        QCOMPARE(text_of("onboarding_status"), QStringLiteral("Signing in\u2026"));

        QTRY_COMPARE(text_of("onboarding_status"), QStringLiteral("Signed in as me@example.com"));
        QVERIFY(
            find<QLabel>("onboarding_status")->styleSheet().contains(QStringLiteral("#3fb950")));
        // Continue becomes usable as soon as the answer is in, without the step being drawn again.
        QVERIFY(button("onboarding_continue")->isEnabled());
        // The form stays; the step is not rebuilt.
        QCOMPARE(find<QLineEdit>("onboarding_password")->text(), QStringLiteral(" pass word "));
        QCOMPARE(saved_settings()["user_email"], nlohmann::json("me@example.com"));
        QCOMPARE(settings_->get_string("auth_token"), std::string("acc-1"));
        const auto r = server_->requests("/auth/v1/token").at(0);
        // Compares the whole body, so an extra field would fail as well; the order of the keys
        // does not matter.
        QCOMPARE(r.json,
                 (nlohmann::json{{"email", "me@example.com"}, {"password", " pass word "}}));
        QCOMPARE(r.header("apikey"), std::string("anon-key-for-tests"));
        // Neither the password nor a token reaches the log.
        const std::string log = test::read_file(*dir_ / "streaming.log");
        // Searched without the outer blanks, so a trimmed copy of the password in the log would be
        // found too.
        QVERIFY(log.find("pass word") == std::string::npos);
        QVERIFY(log.find("acc-1") == std::string::npos);
    }

    void incomplete_forms_send_nothing_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("status");
        // Only blanks, so the e-mail counts as missing once it is trimmed although the field is
        // not empty.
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
        // Each of the three emoji takes two UTF-16 units, so QString::size() gives 3 * 2 + 2 = 8
        // and would pass a minimum of 6. Counted as characters there are 5, and the password must
        // be refused.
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
        open_on("sign_in");
        fill_form(email, password);
        // The fetched "button" hides the helper of that name in this function, so the lookup is
        // written out.
        QTest::mouseClick(wizard_window()->findChild<QPushButton*>(button), Qt::LeftButton);
        QCOMPARE(text_of("onboarding_status"), status);
        QVERIFY(
            find<QLabel>("onboarding_status")->styleSheet().contains(QStringLiteral("#f85149")));
        // A request would be sent from another thread and could arrive late, so the count is taken
        // only after a pause.
        QTest::qWait(200);
        QCOMPARE(server_->count(), std::size_t(0));
    }

    void sign_in_has_no_length_check() {
        server_->answer(kPasswordPath, {400, "{}"});
        open_on("sign_in");
        // The same five characters that sign_up refuses. An existing password may be shorter than
        // the rule for new ones, so the service decides, and the request must go out.
        fill_form(QStringLiteral("a@b.c"), QStringLiteral("12345"));
        QTest::mouseClick(button("onboarding_signin"), Qt::LeftButton);
        QVERIFY(server_->wait_for_requests(1, "/auth/v1/token"));
    }

    void sign_up_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("signed_in");
        // The service has made the account but sends no token, so the user is told to sign in and
        // stays signed out.
        QTest::newRow("needs confirmation") << R"({"id": "u1", "email": "me@example.com"})"
                                            << "Account created! Please sign in." << false;
        // An empty token counts the same as a missing one, even though the reply names a user.
        QTest::newRow("empty access token")
            << R"({"access_token": "", "user": {"email": "me@example.com"}})"
            << "Account created! Please sign in." << false;
        QTest::newRow("with a session") << kSession << "Signed in as me@example.com" << true;
    }
    void sign_up() {
        QFETCH(QString, answer);
        QFETCH(QString, status);
        QFETCH(bool, signed_in);
        server_->answer(kSignupPath, {200, answer.toStdString()});
        open_on("sign_in");
        // "secret" has exactly 6 characters, the shortest password that sign-up accepts.
        fill_form(QStringLiteral(" me@example.com"), QStringLiteral("secret"));
        QTest::mouseClick(button("onboarding_signup"), Qt::LeftButton);
        QCOMPARE(text_of("onboarding_status"), QStringLiteral("Creating account\u2026"));
        QTRY_COMPARE(text_of("onboarding_status"), status);
        // Green in all three rows: an account that still needs a sign-in is reported as a success,
        // not as an error.
        QVERIFY(
            find<QLabel>("onboarding_status")->styleSheet().contains(QStringLiteral("#3fb950")));
        // Continue follows the session and not the success of the request: a new account without a
        // token still leaves it disabled.
        QCOMPARE(button("onboarding_continue")->isEnabled(), signed_in);
        QCOMPARE(settings_->get_string("auth_token").empty(), !signed_in);
        QCOMPARE(server_->requests(kSignupPath).at(0).json,
                 (nlohmann::json{{"email", "me@example.com"}, {"password", "secret"}}));
    }

    void failures_show_the_services_message_cut_at_a_word() {
        const std::string words =
            "Invalid login credentials for this account, and this text goes on for well "
            "over eighty characters";
        server_->answer(kPasswordPath, {401, nlohmann::json{{"error_description", words}}.dump()});
        open_on("sign_in");
        fill_form(QStringLiteral("me@example.com"), QStringLiteral("wrong-pass"));
        QTest::mouseClick(button("onboarding_signin"), Qt::LeftButton);
        QTRY_VERIFY(text_of("onboarding_status").startsWith(QStringLiteral("Error: ")));
        const QString text = text_of("onboarding_status");
        // The cut falls between words. Up to "over" the message has 79 characters, 80 with the
        // ellipsis; with "eighty" it would have 86. The "Error: " in front is not part of that
        // count.
        QCOMPARE(text, QStringLiteral("Error: Invalid login credentials for this account, and this "
                                      "text goes on for well over\u2026"));
        QVERIFY(
            find<QLabel>("onboarding_status")->styleSheet().contains(QStringLiteral("#f85149")));
        QVERIFY(!button("onboarding_continue")->isEnabled());
        // The form keeps what was typed, so a slip can be corrected without entering everything
        // again.
        QCOMPARE(find<QLineEdit>("onboarding_password")->text(), QStringLiteral("wrong-pass"));
        const std::string log = test::read_file(*dir_ / "streaming.log");
        // The log is passed as the failure message, so a failing run shows what was written
        // instead.
        QVERIFY2(
            log.find("Onboarding sign-in failed: Invalid login credentials") != std::string::npos,
            log.c_str());
        QVERIFY(log.find("wrong-pass") == std::string::npos);
    }

    void the_last_answer_to_arrive_is_shown() {
        // Answers are given out in the order of the requests: the first is refused after 600 ms,
        // the second accepted at once, so they arrive the other way round.
        server_->script(kPasswordPath, {{401, "{}", 600ms}, {200, kSession}});
        open_on("sign_in");
        fill_form(QStringLiteral("me@example.com"), QStringLiteral("pw"));
        QTest::mouseClick(button("onboarding_signin"), Qt::LeftButton);
        // The first request must have reached the server before the second click, or the two could
        // swap their scripted answers.
        QVERIFY(server_->wait_for_requests(1, "/auth/v1/token"));
        QTest::mouseClick(button("onboarding_signin"), Qt::LeftButton);
        QVERIFY(server_->wait_for_requests(2, "/auth/v1/token"));
        // The second request's success shows first, and then the older request's refusal replaces
        // it: the status goes by arrival, not by the order of the clicks.
        QTRY_COMPARE(text_of("onboarding_status"), QStringLiteral("Signed in as me@example.com"));
        QTRY_VERIFY(text_of("onboarding_status").startsWith(QStringLiteral("Error: ")));
        QTRY_COMPARE(wizard_->auth_requests_running(), 0);
    }

    void a_late_answer_changes_no_widget_but_keeps_the_session() {
        // Long enough for the two clicks away from the step and back to happen before the answer
        // arrives.
        server_->answer(kPasswordPath, {200, kSession, 500ms});
        open_on("sign_in");
        fill_form(QStringLiteral("me@example.com"), QStringLiteral("pw"));
        QTest::mouseClick(button("onboarding_signin"), Qt::LeftButton);
        // Away and back: a fresh form that the answer must leave alone.
        QTest::mouseClick(button("onboarding_back"), Qt::LeftButton);
        QTest::mouseClick(button("onboarding_continue"), Qt::LeftButton);
        QCOMPARE(wizard_->step, step("sign_in"));
        QTRY_COMPARE(wizard_->auth_requests_running(), 0);
        // Lets the event loop run a little longer, so that a result still queued for the UI would
        // show up in the checks below.
        QTest::qWait(100);
        QCOMPARE(settings_->get_string("auth_token"), std::string("acc-1"));
        QCOMPARE(text_of("onboarding_status"), QString());
        // The session is stored, but this form was drawn before it came, and the late answer does
        // not update the bar.
        QVERIFY(!button("onboarding_continue")->isEnabled());
    }

    void destroying_the_wizard_during_a_request_is_safe() {
        server_->answer(kPasswordPath, {200, kSession, 300ms});
        open_on("sign_in");
        fill_form(QStringLiteral("me@example.com"), QStringLiteral("pw"));
        QTest::mouseClick(button("onboarding_signin"), Qt::LeftButton);
        // The wizard must go while the server is holding the answer back; any earlier and there
        // might be no request to outlive it.
        QVERIFY(server_->wait_for_requests(1, "/auth/v1/token"));
        wizard_.reset();
        // The worker finishes without the wizard and stores the session through the account, which
        // is still alive.
        QTRY_COMPARE(settings_->get_string("auth_token"), std::string("acc-1"));
        QTest::qWait(200);  // the dropped result comes through the dispatcher
        make_wizard();      // for cleanup()
    }

    void sign_out_clears_the_session_and_shows_the_form() {
        // The session is written straight into the settings, so no sign-in request blurs the count
        // of requests at the end.
        settings_->set("auth_token", "acc-0");
        settings_->set("refresh_token", "ref-0");
        settings_->set("token_expires_at", 1'900'000'000);
        settings_->set("user_email", "old@example.com");
        open_on("sign_in");
        QCOMPARE(text_of("onboarding_signed_in"), QStringLiteral("Signed in as old@example.com"));
        QVERIFY(button("onboarding_continue")->isEnabled());
        QVERIFY(find<QLineEdit>("onboarding_email") == nullptr);

        QTest::mouseClick(button("onboarding_signout"), Qt::LeftButton);
        const nlohmann::json saved = saved_settings();
        // Signing out stores empty values, and 0 for the expiry time, instead of removing the
        // keys.
        QCOMPARE(saved["auth_token"], nlohmann::json(""));
        QCOMPARE(saved["refresh_token"], nlohmann::json(""));
        QCOMPARE(saved["token_expires_at"], nlohmann::json(0));
        QCOMPARE(saved["user_email"], nlohmann::json(""));
        QVERIFY(find<QLineEdit>("onboarding_email") != nullptr);
        QCOMPARE(text_of("onboarding_signed_in"), QStringLiteral("<none>"));
        QVERIFY(!button("onboarding_continue")->isEnabled());
        // Signing out is purely local: the service is not told.
        QCOMPARE(server_->count(), std::size_t(0));
    }

    void style_buttons_store_the_mode_and_refresh_the_pill() {
        open_on("hotkey");
        auto* toggle = button("onboarding_toggle");
        auto* ptt = button("onboarding_ptt");
        QCOMPARE(ptt->size(), QSize(110, 28));
        // Nothing has been stored yet, so this shows that Toggle is the default. The blue fill
        // marks the chosen style and the dark one the other.
        QVERIFY(toggle->styleSheet().contains(QStringLiteral("#2d6bb0")));
        QVERIFY(ptt->styleSheet().contains(QStringLiteral("#21262d")));

        QTest::mouseClick(ptt, Qt::LeftButton);
        QCOMPARE(saved_settings()["mode"], nlohmann::json("Push-to-Talk"));
        // One click refreshes the mode button of the application exactly once.
        QCOMPARE(calls_, std::vector<std::string>{"refresh_mode_button"});
        QVERIFY(ptt->styleSheet().contains(QStringLiteral("#2d6bb0")));
        QVERIFY(toggle->styleSheet().contains(QStringLiteral("#21262d")));

        // Drawn again, the step shows the stored style.
        wizard_->render_step();
        // Looked up again, because the pointers above belong to the step as it was drawn before.
        QVERIFY(button("onboarding_ptt")->styleSheet().contains(QStringLiteral("#2d6bb0")));
        QTest::mouseClick(button("onboarding_toggle"), Qt::LeftButton);
        QCOMPARE(saved_settings()["mode"], nlohmann::json("Toggle"));
        QCOMPARE(calls_.size(), std::size_t(2));
    }

    void change_hotkey_captures_and_the_label_follows() {
        open_on("hotkey");
        QCOMPARE(text_of("onboarding_hotkey_label"), QStringLiteral("Current: F9"));
        QTest::mouseClick(button("onboarding_change_hotkey"), Qt::LeftButton);
        // The hook only records the call, so no real capture runs; the test reports the result in
        // its place below.
        QCOMPARE(calls_, std::vector<std::string>{"start_binding"});

        // The capture reports the new combination at once when released...
        wizard_->set_hotkey_label("Current: Ctrl + Shift + A");
        QCOMPARE(text_of("onboarding_hotkey_label"), QStringLiteral("Current: Ctrl + Shift + A"));
        // ...and the delayed refresh reads the settings as they are then.
        hotkey_display_ = "F8";
        // The refresh runs on a timer and asks the hook for the hotkey only then, so it shows F8
        // and not the combination reported before it.
        QTRY_COMPARE_WITH_TIMEOUT(text_of("onboarding_hotkey_label"), QStringLiteral("Current: F8"),
                                  10'000);

        // Off the step, a capture's report changes nothing.
        wizard_->back();
        wizard_->set_hotkey_label("Current: F7");
        QCOMPARE(text_of("onboarding_hotkey_label"), QStringLiteral("<none>"));
    }

    void the_test_box_takes_the_focus_and_lights_its_hint() {
        open_on("hotkey");
        auto* box = find<QPlainTextEdit>("onboarding_test_box");
        QVERIFY(box != nullptr);
        QCOMPARE(box->size(), QSize(596, 68));
        QCOMPARE(box->placeholderText(),
                 QStringLiteral("Dictate something here using your hotkey..."));
        // A widget gets the keyboard focus only in an active window, so the focus checks have to
        // wait for that.
        QVERIFY(QTest::qWaitForWindowActive(wizard_window()));
        QTRY_VERIFY(box->hasFocus());
        auto* hint = find<QLabel>("onboarding_test_hint");
        QTRY_VERIFY(hint->styleSheet().contains(QStringLiteral("#58a6ff")));
        // Takes the focus away from the box, which must dim the hint again.
        button("onboarding_change_hotkey")->setFocus();
        QTRY_VERIFY(hint->styleSheet().contains(QStringLiteral("#8b949e")));
        // The text area of a QPlainTextEdit is its viewport, and that is the widget that receives
        // the clicks.
        QTest::mouseClick(box->viewport(), Qt::LeftButton);
        QVERIFY(hint->styleSheet().contains(QStringLiteral("#58a6ff")));
        // The box is an ordinary text box: typing goes in.
        QTest::keyClicks(box, QStringLiteral("hello"));
        QCOMPARE(box->toPlainText(), QStringLiteral("hello"));
    }

    void done_step_holds_the_confetti_canvas() {
        open_on("done");
        auto* canvas = find<onboarding::ConfettiCanvas>("onboarding_confetti");
        QVERIFY(canvas != nullptr);
        QCOMPARE(canvas->height(), 180);
        // The animation starts shortly after the step is drawn, not with it, hence the retrying
        // check.
        QTRY_VERIFY(wizard_->confetti().running());
        QCOMPARE(wizard_->confetti().confetti_items().size(), std::size_t{36});
        // Leaving stops it.
        wizard_->back();
        QVERIFY(!wizard_->confetti().running());

        // Leaving within 60 ms: nothing starts afterwards.
        open_on("done");
        wizard_->back();
        // Well past the delayed start, so a start that was still pending when the user left would
        // have happened by now.
        QTest::qWait(200);
        QVERIFY(!wizard_->confetti().running());
    }

    void finishing_the_walkthrough_leads_to_the_hotkey_step() {
        open_on("pill_walkthrough");
        QVERIFY(!button("onboarding_continue")->isVisible());
        // Skip through the first three substeps to the simulation.
        for (int substep = 0; substep < 3; ++substep) {
            auto* skip = find<QPushButton>("wt_skip");
            QVERIFY(skip != nullptr);
            QTest::mouseClick(skip, Qt::LeftButton);
            // Waits for the change before the next round; a second click too early could hit the
            // old substep's button.
            QTRY_COMPARE(wizard_->walkthrough().substep(), substep + 1);
        }
        auto* simulate = find<QPushButton>("wt_simulate");
        QVERIFY(simulate != nullptr);
        QTest::mouseClick(simulate, Qt::LeftButton);
        // The simulation runs at its own pace, so it gets a much longer limit than the usual five
        // seconds.
        QTRY_VERIFY_WITH_TIMEOUT(wizard_->walkthrough().substep_done(), 30'000);
        QTest::mouseClick(find<QPushButton>("wt_continue"), Qt::LeftButton);
        // The walkthrough's own continue button moves the wizard on; the one in the bar is hidden
        // during this step.
        QTRY_COMPARE(wizard_->step, step("hotkey"));
        QVERIFY(button("onboarding_continue")->isVisible());
        QVERIFY(find<QWidget>("onboarding_hotkey_label") != nullptr);
    }

    void opened_from_settings_it_stays_above_them() {
        settings_window_ = std::make_unique<QWidget>();
        // Has to be shown first: the native window that the wizard is tied to exists only from
        // then on.
        settings_window_->show();
        wizard_->start(true, "settings");
        QCOMPARE(wizard_->source, std::string("settings"));
        QVERIFY(wizard_window()->windowHandle() != nullptr);
        // The transient parent is what makes the window system keep the wizard above the settings
        // window.
        QCOMPARE(wizard_window()->windowHandle()->transientParent(),
                 settings_window_->windowHandle());
        QVERIFY(QTest::qWaitForWindowActive(wizard_window()));
        QTest::mouseClick(button("onboarding_skip"), Qt::LeftButton);
        QTRY_COMPARE(QApplication::activeWindow(), settings_window_.get());

        // Closing the settings window leaves a wizard opened from it alone.
        wizard_->start(true, "settings");
        QPointer<QWidget> opened = wizard_window();
        // The wizard's window is tied to this one only as a transient window. Were it a child
        // widget, it would be destroyed here together with its parent.
        settings_window_.reset();
        // Also carries out deletions that were only scheduled, so the checks below cannot pass
        // merely because they came too early.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!opened.isNull());
        QVERIFY(wizard_->active);
        QTest::mouseClick(button("onboarding_skip"), Qt::LeftButton);
        QVERIFY(!wizard_->active);
    }
    void the_local_way_makes_an_account_once_and_keeps_its_credentials() {
        // A session without the address: the app's own one is kept.
        server_->answer(kSignupPath, {200, R"({"access_token": "acc-l", "refresh_token": "ref-l",
                                             "expires_in": 3600})"});
        open_on("sign_in");
        QCOMPARE(button("onboarding_local")->text(), QStringLiteral("Use Tavaro on this computer"));
        QTest::mouseClick(button("onboarding_local"), Qt::LeftButton);
        // Unlike a sign-in with the form, the local way moves on to the next step by itself.
        QTRY_COMPARE(wizard_->step, step("modes"));

        const auto signup = server_->requests("/auth/v1/signup").at(0);
        const std::string email = signup.json["email"].get<std::string>();
        const std::string password = signup.json["password"].get<std::string>();
        // The address is made up from 12 random-looking letters and digits. The top-level domain
        // "invalid" is reserved and does not resolve, so it cannot be anybody's mailbox.
        QVERIFY2(QRegularExpression(QStringLiteral("^local-[a-z0-9]{12}@this-computer\\.invalid$"))
                     .match(QString::fromStdString(email))
                     .hasMatch(),
                 email.c_str());
        QCOMPARE(password.size(), std::size_t{32});
        const nlohmann::json saved = saved_settings();
        QCOMPARE(saved["local_account_email"], nlohmann::json(email));
        QCOMPARE(saved["user_email"], nlohmann::json(email));
        // Kept as the tokens are: never in the clear in the file.
        QCOMPARE(saved["local_account_password"].get<std::string>(), tokens_.protect(password));
        QVERIFY(account::local_account_in_use(*account_));

        // Back on the step: the local account in words, and the switch.
        wizard_->step = step("sign_in");
        wizard_->render_step();
        QCOMPARE(text_of("onboarding_signed_in"),
                 QStringLiteral("Tavaro is set up on this computer. No account needed."));
        QCOMPARE(button("onboarding_signout")->text(),
                 QStringLiteral("Sign in to a server instead"));
        QTest::mouseClick(button("onboarding_signout"), Qt::LeftButton);
        // This ends the session, while the account's address and password stay stored for the next
        // time.
        QVERIFY(!account_->is_signed_in());

        // Chosen again, the same account signs in: no second one is made.
        server_->answer(kPasswordPath, {200, R"({"access_token": "acc-2", "refresh_token": "ref-2",
                                               "expires_in": 3600})"});
        QTest::mouseClick(button("onboarding_local"), Qt::LeftButton);
        QTRY_COMPARE(wizard_->step, step("modes"));
        // Still the one sign-up from before; the second choice went to the password path with the
        // stored credentials.
        QCOMPARE(server_->count("/auth/v1/signup"), std::size_t{1});
        const auto sign_in = server_->requests("/auth/v1/token").at(0);
        QCOMPARE(sign_in.json, (nlohmann::json{{"email", email}, {"password", password}}));
        QCOMPARE(settings_->get_string("auth_token"), std::string("acc-2"));
    }

    void skip_setup_and_enter_choose_the_local_way_data() {
        QTest::addColumn<bool>("by_enter");
        QTest::newRow("Skip Setup") << false;
        QTest::newRow("Enter") << true;
    }
    void skip_setup_and_enter_choose_the_local_way() {
        QFETCH(bool, by_enter);
        server_->answer(kSignupPath, {200, kSession});
        open_on("welcome");
        if (by_enter) {
            // On the welcome step Enter does the same as Skip Setup.
            QTest::keyClick(wizard_window(), Qt::Key_Return);
        } else {
            QTest::mouseClick(button("onboarding_skip"), Qt::LeftButton);
        }
        // The window closes at once, without waiting for the account; the sign-up goes on in the
        // background.
        QVERIFY(!wizard_->active);
        QTRY_VERIFY(account_->is_signed_in());
        QCOMPARE(server_->count("/auth/v1/signup"), std::size_t{1});
        QVERIFY(settings_->get(settings::kOnboardingCompleted));
    }

    void a_local_server_that_is_down_is_named_and_nothing_is_sent() {
        // A text that is not empty means the server did not answer, and it becomes the error
        // shown.
        local_server_down_ = "Tavaro's local server is not running.";
        open_on("sign_in");
        QTest::mouseClick(button("onboarding_local"), Qt::LeftButton);
        QTRY_COMPARE(text_of("onboarding_status"),
                     QStringLiteral("Error: Tavaro's local server is not running."));
        // Usable again, so the user can start the server and try once more.
        QVERIFY(button("onboarding_local")->isEnabled());
        QCOMPARE(server_->count(), std::size_t{0});
        QCOMPARE(wizard_->step, step("sign_in"));
    }

    void sign_in_to_a_server_at_its_typed_address() {
        // A second server at another address, so each one's request count shows where the wizard
        // sent the credentials.
        test::TestHttpServer other;
        other.answer(kPasswordPath, {401, R"({"error_description": "Invalid login credentials"})"});
        open_on("sign_in");
        auto* address = find<QLineEdit>("onboarding_server");
        // The field starts with the address of the server in use, so leaving it alone keeps that
        // server.
        QCOMPARE(address->text(), QString::fromStdString(server_->url()));

        address->setText(QStringLiteral("team.example.com"));
        fill_form(QStringLiteral("me@example.com"), QStringLiteral("secret"));
        QTest::mouseClick(button("onboarding_signin"), Qt::LeftButton);
        // An address without a scheme is refused on the spot; the count for this server at the end
        // shows that nothing went out for it.
        QCOMPARE(text_of("onboarding_status"),
                 QStringLiteral("Please enter the server's address, starting with https://"));

        // Refused there: the app stays with the server it had.
        address->setText(QString::fromStdString(other.url()) + QStringLiteral("/"));
        QTest::mouseClick(button("onboarding_signin"), Qt::LeftButton);
        QTRY_VERIFY(text_of("onboarding_status").startsWith(QStringLiteral("Error: ")));
        // The new address is adopted only after a successful sign-in, so a refusal leaves the
        // account where it was.
        QCOMPARE(account_->server_url(), server_->url());
        QCOMPARE(server_->count(), std::size_t{0});

        other.answer(kPasswordPath, {200, kSession});
        // The form and the address are still filled in from the refused attempt, so one more click
        // is enough.
        QTest::mouseClick(button("onboarding_signin"), Qt::LeftButton);
        QTRY_COMPARE(text_of("onboarding_status"), QStringLiteral("Signed in as me@example.com"));
        // The refused attempt and the accepted one.
        QCOMPARE(other.count("/auth/v1/token"), std::size_t{2});
        QCOMPARE(account_->server_url(), other.url());
        // The server and the auth service are separate values in the account, and both have to
        // move to the new address.
        QCOMPARE(account_->auth_url(), other.url());
        QCOMPARE(saved_settings()["server_address"], nlohmann::json(other.url()));
        QCOMPARE(server_->count(), std::size_t{0});
    }

    void another_server_gets_no_local_way() {
        local_offered_ = false;
        open_on("sign_in");
        QVERIFY(button("onboarding_local") == nullptr);
        QVERIFY(find<QLineEdit>("onboarding_email") != nullptr);
        // Where the local way is offered, this button would sign up for a local account; here it
        // may only close the wizard.
        QTest::mouseClick(button("onboarding_skip"), Qt::LeftButton);
        // Gives a sign-up sent in the background time to arrive before the count is taken.
        QTest::qWait(100);
        QCOMPARE(server_->count(), std::size_t{0});
        QVERIFY(!account_->is_signed_in());
    }
};

QTEST_MAIN(OnboardingWizardTest)
#include "onboarding_wizard_test.moc"
