// An operator adds a user with the server's administration command; the
// user signs in through the app's re-authentication dialog, and the session
// it stores opens the proxy server.
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>
#include <memory>
#include <string>

#include "account/account.h"
#include "core/diagnostic_log.h"
#include "core/settings_store.h"
#include "core/ui_dispatcher.h"
#include "net/proxy_server.h"
#include "platform/fake/fake_platform.h"
#include "server/server_process.h"
#include "support/temp_dir.h"
#include "support/widget_lookup.h"
#include "ui/dialogs/account_dialogs.h"

using namespace tavaro;

namespace {

// Given to both the server and the app's AccountConfig, which have to agree on it.
constexpr char kAnonKey[] = "anon-key-of-this-installation";
constexpr char kPassword[] = "a password typed twice";

}  // namespace

// Qt Test calls init() before and cleanup() after each test function. The parts are held by
// pointer so that each test gets a new server, folder and account.
class ReauthSigninTest : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<test::TempDir> dir_;
    std::unique_ptr<test::ServerProcess> server_;
    // Shared by settings_ and by the second store that the test opens on the same file, so both
    // handle stored tokens the same way. It is a plain member and outlives them.
    platform::FakeTokenProtector tokens_;
    std::unique_ptr<SettingsStore> settings_;
    std::unique_ptr<UiDispatcher> dispatcher_;
    std::unique_ptr<QWidget> pill_;
    std::unique_ptr<account::Account> account_;
    std::unique_ptr<dialogs::AccountDialogs> dialogs_;

    // The running server and the administration command must be given the same folder, otherwise
    // the added user would be unknown to the server.
    QString data() const { return QString::fromStdString((*dir_ / "server").string()); }
    // Returns null both when there is no dialog and when there are several, so a duplicate fails
    // the test as well. A hidden dialog still counts as a child; the result turns null only when
    // the dialog is destroyed.
    QDialog* reauth() const {
        const auto found = pill_->findChildren<QDialog*>(QStringLiteral("reauth_dialog"));
        return found.size() == 1 ? found.front() : nullptr;
    }

  private Q_SLOTS:
    void init() {
        dir_ = std::make_unique<test::TempDir>();
        set_log_file(*dir_ / "streaming.log");
        server_ = std::make_unique<test::ServerProcess>(
            std::vector<std::string>{"--data", data().toStdString(), "--anon-key", kAnonKey});
        settings_ = std::make_unique<SettingsStore>(*dir_ / "settings.json", tokens_);
        dispatcher_ = std::make_unique<UiDispatcher>();
        pill_ = std::make_unique<QWidget>();
        // The callback uses dialogs_, which is still null here because AccountDialogs needs the
        // account first. It can work only once init() has finished.
        account_ = std::make_unique<account::Account>(
            account::AccountConfig{server_->url(), kAnonKey, server_->url()}, *settings_,
            *dispatcher_, [this] { dialogs_->show_reauth_dialog(); });
        dialogs_ =
            std::make_unique<dialogs::AccountDialogs>(pill_.get(), *account_, server_->url());
    }

    void cleanup() {
        // Users go before what they use: the dialogs refer to the pill and the account, and the
        // account refers to the dispatcher and the settings. The log is moved elsewhere while dir_
        // still exists, and the folder goes last.
        dialogs_.reset();
        pill_.reset();
        account_.reset();
        dispatcher_.reset();
        settings_.reset();
        server_.reset();
        set_log_file(*dir_ / "gone" / "streaming.log");
        dir_.reset();
    }

    void a_user_added_by_the_operator_signs_in_through_the_dialog() {
        // Added while the server runs, as on an installation in use.
        const auto added = test::run_server_command(
            {"--data", data().toStdString(), "user", "add", "Operator.Added@Example.com"},
            std::string(kPassword) + "\n");
        QVERIFY2(added.status == 0, (added.out + added.err).c_str());

        dialogs_->show_reauth_dialog();
        QDialog* d = reauth();
        QVERIFY(d != nullptr);
        auto* email = test::named<QLineEdit>(d, "email_entry");
        auto* password = test::named<QLineEdit>(d, "password_entry");
        auto* signin = test::named<QPushButton>(d, "signin_button");
        QVERIFY(email && password && signin);
        // The spaces and capitals are deliberate: sign-in must still find the user.
        QTest::keyClicks(email, QStringLiteral(" Operator.Added@Example.com "));

        // A typing mistake is refused by the server and the dialog stays.
        QTest::keyClicks(password, QStringLiteral("a password typed once"));
        QTest::mouseClick(signin, Qt::LeftButton);
        // Read right after the click without waiting, so the test relies on the sign-in attempt
        // being over when the click handler returns.
        const QString refused = test::named<QLabel>(d, "status_label")->text();
        QCOMPARE(refused, QStringLiteral("Error: Invalid login credentials"));
        // It must be the same dialog object, not a new one opened in its place.
        QCOMPARE(reauth(), d);
        QCOMPARE(settings_->get_string("auth_token"), std::string());

        // keyClicks() appends to what the field holds, so the mistyped password has to be removed
        // first.
        password->clear();
        QTest::keyClicks(password, QString::fromUtf8(kPassword));
        // The second attempt submits with the Return key, so both ways of signing in are covered.
        QTest::keyClick(password, Qt::Key_Return);
        // Waits with the event loop running, which a deferred deletion of the dialog needs.
        QTRY_VERIFY(reauth() == nullptr);

        const std::string token = settings_->get_string("auth_token");
        QVERIFY(!token.empty());
        QVERIFY(!settings_->get_string("refresh_token").empty());
        QVERIFY(settings_->get_int("token_expires_at", 0) > 0);
        // The server keeps e-mails in lower case and the app stores its answer.
        QCOMPARE(settings_->get_string("user_email"), std::string("operator.added@example.com"));
        // The session was saved, not only held in memory.
        SettingsStore reloaded(*dir_ / "settings.json", tokens_);
        reloaded.load_settings();
        QCOMPARE(reloaded.get_string("auth_token"), token);
        QCOMPARE(reloaded.get_string("user_email"), std::string("operator.added@example.com"));

        // The stored session is what the proxy server accepts.
        const nlohmann::json chat = {
            {"model", "groq-primary"},
            {"messages",
             {{{"role", "user"}, {"content", "<raw_transcript>signed in</raw_transcript>"}}}}};
        const auto res = net::ProxyServer::send_with_token(
            account_->proxy().json_request(net::kChatEn, chat), account_->token_source());
        QVERIFY2(res.status == 200, res.body.c_str());
        // The server was started without any upstream option, yet its answer has to contain the
        // words from inside the transcript tags.
        QVERIFY2(res.body.find("signed in") != std::string::npos, res.body.c_str());
        // The log line may arrive later than the response, hence the wait. The password search
        // below then covers the whole sign-in and this request.
        QVERIFY(server_->wait_for_log("POST /chat-en 200"));
        QVERIFY(server_->log().find(kPassword) == std::string::npos);
    }
};

// Supplies main() with a QApplication, which the widgets need. The .moc include below is required
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(ReauthSigninTest)
#include "reauth_signin_test.moc"
