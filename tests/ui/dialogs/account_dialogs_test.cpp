// The account's windows under the offscreen platform, with a local server
// playing the auth service and the product website.
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "account/account.h"
#include "app/tavaro_app.h"
#include "core/diagnostic_log.h"
#include "core/settings_store.h"
#include "core/ui_dispatcher.h"
#include "platform/fake/fake_platform.h"
#include "support/qtest_json.h"
#include "support/temp_dir.h"
#include "support/test_http_server.h"
#include "support/widget_lookup.h"
#include "ui/dialogs/account_dialogs.h"
#include "ui/dialogs/dialog_placement.h"

using namespace tavaro;
using namespace std::chrono_literals;

namespace {

// Both grants use one endpoint and differ only in the query, so an answer is registered under the
// path with its query. Recorded requests are looked up by the bare path.
constexpr char kPasswordPath[] = "/auth/v1/token?grant_type=password";
constexpr char kRefreshPath[] = "/auth/v1/token?grant_type=refresh_token";

// Searches the whole tree below owner, so nested dialogs are found too. A hidden or closed dialog
// still counts until it has been deleted, which is why the tests wait with QTRY_COMPARE after
// closing one.
QList<QDialog*> dialogs_named(QWidget& owner, const char* name) {
    return owner.findChildren<QDialog*>(QLatin1String(name));
}

}  // namespace

// Qt Test runs init() before and cleanup() after each test slot, so every test starts with empty
// settings, a new local server and no open dialogs. The pill_ widget owns the dialogs, and the
// tests find them through it by object name.
class AccountDialogsTest : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<test::TempDir> dir_;
    std::unique_ptr<test::TestHttpServer> server_;
    // Held by value, so this one object serves all tests, while init() rebuilds what the pointers
    // hold.
    platform::FakeTokenProtector tokens_;
    std::unique_ptr<SettingsStore> settings_;
    std::unique_ptr<UiDispatcher> dispatcher_;
    std::unique_ptr<QWidget> pill_;
    std::unique_ptr<account::Account> account_;
    std::unique_ptr<dialogs::AccountDialogs> dialogs_ui_;
    // The addresses the dialogs asked to open, in order. The callback in init() records them here
    // and starts no browser.
    std::vector<std::string> opened_;

    // Returns null for no match and also for two or more, so a non-null result proves that exactly
    // one such dialog exists.
    QDialog* only(const char* name) {
        const auto found = dialogs_named(*pill_, name);
        return found.size() == 1 ? found.front() : nullptr;
    }

  private Q_SLOTS:
    // Builds the objects in dependency order: the account needs the server's address, the settings
    // and the dispatcher, and the dialogs need the pill and the account.
    void init() {
        dir_ = std::make_unique<test::TempDir>();
        // The log goes into the temporary directory, so a test can read back exactly what was
        // logged during its own run.
        set_log_file(*dir_ / "streaming.log");
        server_ = std::make_unique<test::TestHttpServer>();
        settings_ = std::make_unique<SettingsStore>(*dir_ / "settings.json", tokens_);
        dispatcher_ = std::make_unique<UiDispatcher>();
        pill_ = std::make_unique<QWidget>();
        // The account and the dialogs need each other. The callback captures this and looks up
        // dialogs_ui_ only when it is called, so it can be handed over before the dialogs exist,
        // but it must not fire until init() has finished.
        account_ = std::make_unique<account::Account>(
            account::AccountConfig{server_->url(), "anon-key-for-tests", server_->url()},
            *settings_, *dispatcher_, [this] { dialogs_ui_->show_reauth_dialog(); });
        opened_.clear();
        dialogs_ui_ = std::make_unique<dialogs::AccountDialogs>(
            pill_.get(), *account_, server_->url(), [this](const std::string& url) {
                opened_.push_back(url);
                return true;
            });
    }

    // Takes things down in the reverse order of init(), so nothing outlives an object it was
    // given. Dialogs still open are deleted along with pill_, before the account goes.
    void cleanup() {
        dialogs_ui_.reset();
        pill_.reset();
        account_.reset();
        dispatcher_.reset();
        settings_.reset();
        server_.reset();
        // Moves the log away from streaming.log before its directory is dropped. This has to come
        // before dir_.reset(), because the new path is built from dir_.
        set_log_file(*dir_ / "gone" / "streaming.log");
        dir_.reset();
    }

    void reauth_dialog_is_drawn_and_prefilled() {
        // A session that lapsed: its keys are still stored.
        settings_->set("user_email", "last@example.com");
        // A stored refresh token is what makes the title read "Session expired". Without one the
        // same dialog says "Sign in".
        settings_->set("refresh_token", "ref-0");
        // Set before the dialog opens, because the last check of this test expects the dialog to
        // keep clear of this rectangle.
        pill_->setGeometry(361, 560, 78, 20);
        dialogs_ui_->show_reauth_dialog();
        QDialog* d = only("reauth_dialog");
        QVERIFY(d != nullptr);
        QCOMPARE(d->windowTitle(), QStringLiteral("Tavaro \u2014 Sign In"));
        QCOMPARE(d->size(), QSize(380, 300));
        // Equal minimum and maximum sizes mean that the user cannot resize the dialog.
        QCOMPARE(d->minimumSize(), d->maximumSize());
        QVERIFY(d->windowFlags() & Qt::WindowStaysOnTopHint);
        QCOMPARE(d->parentWidget(), pill_.get());
        QCOMPARE(test::named<QLabel>(d, "reauth_title")->text(), QStringLiteral("Session expired"));
        QVERIFY(test::named<QLabel>(d, "reauth_title")->font().bold());
        QCOMPARE(test::named<QLabel>(d, "reauth_title")->font().pointSize(), 16);
        QCOMPARE(test::named<QLabel>(d, "reauth_title")->font().families().front(),
                 QStringLiteral("Segoe UI"));
        QCOMPARE(test::named<QLabel>(d, "reauth_subtitle")->text(),
                 QStringLiteral("Please sign in again to continue."));
        auto* email = test::named<QLineEdit>(d, "email_entry");
        auto* password = test::named<QLineEdit>(d, "password_entry");
        QCOMPARE(email->text(), QStringLiteral("last@example.com"));
        QCOMPARE(email->placeholderText(), QStringLiteral("Email"));
        QCOMPARE(email->size(), QSize(280, 36));
        QCOMPARE(password->placeholderText(), QStringLiteral("Password"));
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        // Only the email is filled in from the settings; the password starts empty.
        QCOMPARE(password->text(), QString());
        QCOMPARE(test::named<QLabel>(d, "status_label")->text(), QString());
        QCOMPARE(test::named<QPushButton>(d, "signin_button")->text(), QStringLiteral("Sign In"));
        QCOMPARE(test::named<QPushButton>(d, "signin_button")->size(), QSize(280, 36));
        QCOMPARE(d->palette().color(QPalette::Window), QColor(QStringLiteral("#0d1117")));
        QVERIFY(!d->geometry().intersects(dialogs::pill_zone(pill_->geometry())));
    }

    // Tests the placement calculation on plain rectangles, without any window, so the result does
    // not depend on the screen of the machine.
    void dialogs_stay_on_screen_and_clear_of_the_pill() {
        const QRect screen(0, 0, 1024, 768);
        const QSize size(388, 340);
        struct Case {
            QRect pill;
            // True when the dialog must lie wholly above the zone. False means anywhere else that
            // is clear of it.
            bool above;
        };
        for (const Case& c : {Case{QRect(473, 700, 78, 20), true},      // home: bottom centre
                              Case{QRect(0, 740, 78, 20), true},        // bottom-left corner
                              Case{QRect(946, 10, 78, 20), false},      // moved to the top
                              Case{QRect(473, 350, 78, 20), false}}) {  // middle: no room above
            // In the middle case there are 350 pixels above the pill and the dialog needs 340, so
            // "no room above" holds only if the zone reaches more than 10 pixels past the pill's
            // top.
            const QRect zone = dialogs::pill_zone(c.pill);
            const QRect placed(dialogs::clear_position(zone, size, screen), size);
            QVERIFY2(screen.contains(placed),
                     qPrintable(QStringLiteral("%1,%2").arg(placed.x()).arg(placed.y())));
            QVERIFY(!placed.intersects(zone));
            // QRect::bottom() is the last row inside the rectangle: a dialog at y 0 with height
            // 340 has bottom 339. The strict comparison therefore means that not one row is
            // shared.
            QCOMPARE(placed.bottom() < zone.top(), c.above);
        }
        // A screen too small for both: the least overlap, still on screen.
        const QRect tiny(0, 0, 640, 400);
        // The dialog is 388 wide, but the pill leaves only 281 pixels on either side, so it cannot
        // go beside it. Its top can lie between 0 and 60, and at 0 it ends at row 339, as far from
        // the pill's top at 370 as it can get.
        const QRect zone = dialogs::pill_zone(QRect(281, 370, 78, 20));
        const QRect placed(dialogs::clear_position(zone, size, tiny), size);
        QVERIFY(tiny.contains(placed));
        QCOMPARE(placed.top(), 0);
    }

    // The typed password shows that the second call neither rebuilds the dialog nor resets its
    // fields.
    void opening_it_again_only_raises_the_one_dialog() {
        dialogs_ui_->show_reauth_dialog();
        QDialog* first = only("reauth_dialog");
        test::named<QLineEdit>(first, "password_entry")->setText(QStringLiteral("typed"));
        dialogs_ui_->show_reauth_dialog();
        QCOMPARE(only("reauth_dialog"), first);
        QCOMPARE(test::named<QLineEdit>(first, "password_entry")->text(), QStringLiteral("typed"));
        // Closed by its window button, it is gone and the next call builds anew.
        first->close();
        // The dialog is deleted some time after close() returns, once events are processed. From
        // here on first may dangle and must not be used.
        QTRY_COMPARE(dialogs_named(*pill_, "reauth_dialog").size(), qsizetype(0));
        dialogs_ui_->show_reauth_dialog();
        QVERIFY(only("reauth_dialog") != nullptr);
    }

    void signing_in_stores_the_session_and_closes() {
        server_->answer(kPasswordPath, {200, R"({"access_token": "acc-1",
            "refresh_token": "ref-1", "expires_in": 3600, "user": {"email": "me@example.com"}})"});
        dialogs_ui_->show_reauth_dialog();
        QDialog* d = only("reauth_dialog");
        // The spaces and the tab around the email are expected to be trimmed before sending, while
        // the password must arrive exactly as typed, since spaces can be part of it.
        test::named<QLineEdit>(d, "email_entry")->setText(QStringLiteral("  me@example.com \t"));
        test::named<QLineEdit>(d, "password_entry")->setText(QStringLiteral(" secret pw "));
        QTest::mouseClick(test::named<QPushButton>(d, "signin_button"), Qt::LeftButton);
        // A successful sign-in shows by the dialog being deleted. The settings are read only after
        // that.
        QTRY_COMPARE(dialogs_named(*pill_, "reauth_dialog").size(), qsizetype(0));

        QCOMPARE(settings_->get_string("auth_token"), std::string("acc-1"));
        QCOMPARE(settings_->get_string("refresh_token"), std::string("ref-1"));
        QCOMPARE(settings_->get_string("user_email"), std::string("me@example.com"));
        // at(0) throws if no request came in, so a missing call fails the test instead of reading
        // past the end.
        const auto r = server_->requests("/auth/v1/token").at(0);
        QCOMPARE(r.json.at("email").get<std::string>(), std::string("me@example.com"));
        QCOMPARE(r.json.at("password").get<std::string>(), std::string(" secret pw "));
    }

    void enter_in_the_password_field_signs_in() {
        // This reply has only an access token, so signing in must also work without a refresh
        // token, an expiry or a user email.
        server_->answer(kPasswordPath, {200, R"({"access_token": "acc-1"})"});
        dialogs_ui_->show_reauth_dialog();
        QDialog* d = only("reauth_dialog");
        auto* password = test::named<QLineEdit>(d, "password_entry");
        password->setText(QStringLiteral("pw"));
        QTest::keyClick(password, Qt::Key_Return);
        QTRY_COMPARE(dialogs_named(*pill_, "reauth_dialog").size(), qsizetype(0));
        QCOMPARE(settings_->get_string("auth_token"), std::string("acc-1"));
    }

    // Empty fields are not caught in the dialog: the request is sent with two empty strings and
    // the service's refusal is shown.
    void refused_signin_with_empty_fields_shows_the_error_and_stays() {
        server_->answer(kPasswordPath, {400, R"({"error": "invalid_grant"})"});
        dialogs_ui_->show_reauth_dialog();
        QDialog* d = only("reauth_dialog");
        QTest::mouseClick(test::named<QPushButton>(d, "signin_button"), Qt::LeftButton);

        // Nothing is waited for after the click, so the test relies on the request and the status
        // update both finishing inside the click handler.
        QCOMPARE(server_->count(), std::size_t(1));
        const auto r = server_->requests().at(0);
        QCOMPARE(r.json, (nlohmann::json{{"email", ""}, {"password", ""}}));
        auto* status = test::named<QLabel>(d, "status_label");
        QCOMPARE(status->text(), QStringLiteral("Error: invalid_grant"));
        QVERIFY(status->styleSheet().contains(QStringLiteral("#f85149")));
        // The same pointer as before: the dialog stayed open and was not replaced by a new one.
        QCOMPARE(only("reauth_dialog"), d);
        QCOMPARE(settings_->get_string("auth_token"), std::string());
    }

    void an_unreachable_service_names_its_address() {
        // The dialogs from init() were given the old account, which this assignment destroys. They
        // are replaced in the next statement, and no dialog may be opened between the two.
        account_ = std::make_unique<account::Account>(
            account::AccountConfig{"http://127.0.0.1:1/auth", "k", ""}, *settings_, *dispatcher_,
            [] {});
        dialogs_ui_ = std::make_unique<dialogs::AccountDialogs>(pill_.get(), *account_, "");
        dialogs_ui_->show_reauth_dialog();
        QDialog* d = only("reauth_dialog");
        test::named<QLineEdit>(d, "password_entry")->setText(QStringLiteral("pw"));
        QTest::mouseClick(test::named<QPushButton>(d, "signin_button"), Qt::LeftButton);
        // The configured address ends in /auth, but the message names only scheme, host and port.
        QCOMPARE(test::named<QLabel>(d, "status_label")->text(),
                 QStringLiteral("Error: Can't reach the server at http://127.0.0.1:1"));
        // The password survives the failure, so the user can try again without typing it anew.
        QCOMPARE(test::named<QLineEdit>(d, "password_entry")->text(), QStringLiteral("pw"));
    }

    void a_long_message_wraps_at_a_word_inside_the_dialog() {
        // The first 69 characters end with "closed the", and "registration" takes up characters 71
        // to 82. A limit of 80 falls inside that word, so a plain cut by length would fail the
        // whole-word check below.
        const std::string words =
            "Signups not allowed for this instance because the operator closed the "
            "registration form until further notice and more words follow";
        server_->answer(kPasswordPath, {403, nlohmann::json{{"msg", words}}.dump()});
        dialogs_ui_->show_reauth_dialog();
        QDialog* d = only("reauth_dialog");
        QTest::mouseClick(test::named<QPushButton>(d, "signin_button"), Qt::LeftButton);
        auto* status = test::named<QLabel>(d, "status_label");
        const QString text = status->text();
        QVERIFY2(text.endsWith(QChar(0x2026)), qPrintable(text));
        // The prefix "Error: " is 7 characters long, and the message after it may take up to 80,
        // ellipsis included.
        QVERIFY(text.size() <= 7 + 80);
        // Cut after a whole word of the message.
        const QString kept = text.mid(7, text.size() - 8);
        QVERIFY2(QString::fromStdString(words).startsWith(kept + QLatin1Char(' ')),
                 qPrintable(kept));
        // Wrapped inside the dialog, not widened past its edge.
        QVERIFY(status->wordWrap());
        QVERIFY(status->geometry().right() < d->width());
    }

    void after_a_sign_out_it_asks_to_sign_in_and_a_lapse_says_expired() {
        dialogs_ui_->show_reauth_dialog();
        QCOMPARE(test::named<QLabel>(only("reauth_dialog"), "reauth_title")->text(),
                 QStringLiteral("Sign in"));
        // It has to be closed and gone first, because a call while it is open would only raise it
        // with its old title.
        only("reauth_dialog")->close();
        QTRY_COMPARE(dialogs_named(*pill_, "reauth_dialog").size(), qsizetype(0));
        settings_->set("refresh_token", "ref-0");
        dialogs_ui_->show_reauth_dialog();
        QCOMPARE(test::named<QLabel>(only("reauth_dialog"), "reauth_title")->text(),
                 QStringLiteral("Session expired"));
    }

    // The workers lose the session at the same time, and each may ask for the dialog from its own
    // thread. All of them must get the error, but the user must see a single dialog.
    void three_workers_that_lose_the_session_get_one_dialog() {
        settings_->set("auth_token", "acc-0");
        settings_->set("refresh_token", "ref-0");
        // An expiry of 1 lies far in the past, so the stored token counts as expired and a refresh
        // is tried, which the server refuses with 401.
        settings_->set("token_expires_at", 1);
        server_->answer(kRefreshPath, {401, "{}"});
        // Sized before the threads start, so the elements never move. Each worker writes only its
        // own element, which needs no lock, and the comparison waits until all have been joined.
        std::vector<std::string> errors(3);
        std::vector<std::thread> workers;
        for (auto& e : errors) {
            workers.emplace_back([&] {
                try {
                    account_->ensure_auth_token();
                } catch (const std::exception& ex) {
                    e = ex.what();
                }
            });
        }
        for (auto& w : workers) {
            // Joining blocks the UI thread. ensure_auth_token() must therefore throw without
            // waiting for the dialog to appear, or this would deadlock.
            w.join();
        }
        for (const auto& e : errors) {
            QCOMPARE(e, std::string("Auth token expired \u2014 please sign in again"));
        }
        QTRY_COMPARE(dialogs_named(*pill_, "reauth_dialog").size(), qsizetype(1));
        // Gives further queued requests time to run, so that a second dialog would be noticed.
        QTest::qWait(200);
        QCOMPARE(dialogs_named(*pill_, "reauth_dialog").size(), qsizetype(1));
        // An expired session is an expected event and must leave nothing in the log.
        QCOMPARE(test::read_file(*dir_ / "streaming.log"), std::string());
    }

    void update_window_for_an_older_version_without_notes() {
        // The offered 2.1 is lower than the running 2.2 and the window still opens, so it does not
        // compare versions itself. With no release notes given, the details button is not created
        // at all.
        dialogs_ui_->show_update_dialog(nlohmann::json{{"version", "2.1"}});
        QDialog* d = only("update_dialog");
        QVERIFY(d != nullptr);
        QCOMPARE(d->windowTitle(), QStringLiteral("Update Available"));
        QCOMPARE(d->size(), QSize(350, 155));
        QVERIFY(d->windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY(!d->isModal());
        QCOMPARE(test::named<QLabel>(d, "update_label")->text(),
                 QStringLiteral("Tavaro 2.1 is available\n(you have 2.2)"));
        QCOMPARE(test::named<QLabel>(d, "update_label")->font().pointSize(), 13);
        QVERIFY(test::named<QPushButton>(d, "details_button") == nullptr);
        QCOMPARE(test::named<QPushButton>(d, "download_button")->width(), 120);
        QCOMPARE(test::named<QPushButton>(d, "later_button")->width(), 80);

        QTest::mouseClick(test::named<QPushButton>(d, "download_button"), Qt::LeftButton);
        // The notice carries no download address, so the button falls back to a fixed path below
        // the website address passed in init().
        QCOMPARE(opened_, std::vector<std::string>{server_->url() + "/downloads/Tavaro_Setup.exe"});
        QTRY_COMPARE(dialogs_named(*pill_, "update_dialog").size(), qsizetype(0));
    }

    void later_closes_and_a_second_notice_is_a_second_window() {
        // The double braces make "windows" an object with a "url" member. With single braces
        // nlohmann::json would build a two-element array instead.
        const nlohmann::json m{{"version", "3.0"}, {"windows", {{"url", "https://dl/T.exe"}}}};
        dialogs_ui_->show_update_dialog(m);
        dialogs_ui_->show_update_dialog(m);
        QCOMPARE(dialogs_named(*pill_, "update_dialog").size(), qsizetype(2));
        // Both windows come from the same notice, so it does not matter which one is closed first.
        QDialog* d = dialogs_named(*pill_, "update_dialog").front();
        QTest::mouseClick(test::named<QPushButton>(d, "later_button"), Qt::LeftButton);
        QTRY_COMPARE(dialogs_named(*pill_, "update_dialog").size(), qsizetype(1));
        // Later must close its window without opening any address.
        QVERIFY(opened_.empty());
        QTest::mouseClick(test::named<QPushButton>(only("update_dialog"), "download_button"),
                          Qt::LeftButton);
        QCOMPARE(opened_, std::vector<std::string>{"https://dl/T.exe"});
    }

    void details_opens_the_release_notes_each_time() {
        dialogs_ui_->show_update_dialog(
            nlohmann::json{{"version", "2.3"}, {"release_notes", {"Faster start", "Fixes"}}});
        QDialog* d = only("update_dialog");
        auto* details = test::named<QPushButton>(d, "details_button");
        QVERIFY(details != nullptr);
        QCOMPARE(details->width(), 90);
        QTest::mouseClick(details, Qt::LeftButton);
        QTest::mouseClick(details, Qt::LeftButton);
        QCOMPARE(dialogs_named(*pill_, "release_notes_dialog").size(), qsizetype(2));
        // Opening the notes leaves the update window in place, so the download stays within reach.
        QVERIFY(only("update_dialog") != nullptr);

        QDialog* notes = dialogs_named(*pill_, "release_notes_dialog").front();
        QCOMPARE(notes->windowTitle(), QStringLiteral("What's New"));
        QCOMPARE(notes->size(), QSize(420, 280));
        QCOMPARE(test::named<QLabel>(notes, "notes_heading")->text(),
                 QStringLiteral("What's new in Tavaro 2.3"));
        QVERIFY(test::named<QLabel>(notes, "notes_heading")->font().bold());
        QCOMPARE(test::named<QLabel>(notes, "notes_heading")->font().pointSize(), 15);
        auto* text = test::named<QPlainTextEdit>(notes, "notes_text");
        QCOMPARE(text->toPlainText(), QStringLiteral("- Faster start\n- Fixes"));
        QVERIFY(text->isReadOnly());
        QCOMPARE(text->size(), QSize(370, 150));
        QTest::mouseClick(test::named<QPushButton>(notes, "close_button"), Qt::LeftButton);
        QTRY_COMPARE(dialogs_named(*pill_, "release_notes_dialog").size(), qsizetype(1));
    }

    void the_check_opens_the_window_only_for_a_new_version() {
        // A second server stands in for the website, so the update check does not mix with the
        // requests to the auth service.
        test::TestHttpServer website;
        website.answer("/release.json", {200, R"({"version": "2.2"})"});
        auto show = [this](const nlohmann::json& m) { dialogs_ui_->show_update_dialog(m); };
        account_->check_for_update(website.url(), show);
        QVERIFY(website.wait_for_requests(1));
        // A check for "nothing happens" would pass at once if made too early. The test waits until
        // the request has been answered, then another 300 ms for a window that might still be on
        // its way through the dispatcher.
        QVERIFY(website.wait_until_idle());
        QTest::qWait(300);
        QCOMPARE(dialogs_named(*pill_, "update_dialog").size(), qsizetype(0));

        // 2.2 is the running version and opens nothing, while the lower 2.1 does. The check asks
        // whether the version differs, not whether it is higher.
        website.answer("/release.json", {200, R"({"version": "2.1"})"});
        account_->check_for_update(website.url(), show);
        QTRY_COMPARE_WITH_TIMEOUT(dialogs_named(*pill_, "update_dialog").size(), qsizetype(1),
                                  10'000);
        QCOMPARE(test::named<QLabel>(only("update_dialog"), "update_label")->text(),
                 QStringLiteral("Tavaro 2.1 is available\n(you have 2.2)"));
    }

    void the_application_object_opens_one_reauth_dialog() {
        platform::FakePlatform os;
        // Here the application object itself owns the dialog, so the search starts from app and
        // not from pill_. It gets its own data folder, apart from the settings file of init().
        TavaroApp app(AppConfig{}, DataPaths::in(dir_->path() / "app"), os);
        app.show_reauth_dialog();
        app.show_reauth_dialog();
        QCOMPARE(app.findChildren<QDialog*>(QStringLiteral("reauth_dialog")).size(), qsizetype(1));
        QCOMPARE(app.account().config().auth_url, std::string("http://127.0.0.1:8787"));
    }
};

// Creates the QApplication that widgets need before it runs the slots. The .moc include below it
// is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(AccountDialogsTest)
#include "account_dialogs_test.moc"
