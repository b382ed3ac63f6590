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

constexpr char ANON_KEY[] = "anon-key-of-this-installation";
constexpr char PASSWORD[] = "a password typed twice";

}  // namespace

class ReauthSigninTest : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<test::TempDir> _dir;
    std::unique_ptr<test::ServerProcess> _server;
    platform::FakeTokenProtector _tokens;
    std::unique_ptr<SettingsStore> _settings;
    std::unique_ptr<UiDispatcher> _dispatcher;
    std::unique_ptr<QWidget> _pill;
    std::unique_ptr<account::Account> _account;
    std::unique_ptr<dialogs::AccountDialogs> _dialogs;

    QString _data() const { return QString::fromStdString((*_dir / "server").string()); }
    QDialog* _reauth() const {
        const auto found = _pill->findChildren<QDialog*>(QStringLiteral("reauth_dialog"));
        return found.size() == 1 ? found.front() : nullptr;
    }

  private Q_SLOTS:
    void init() {
        _dir = std::make_unique<test::TempDir>();
        set_log_file(*_dir / "streaming.log");
        _server = std::make_unique<test::ServerProcess>(
            std::vector<std::string>{"--data", _data().toStdString(), "--anon-key", ANON_KEY});
        _settings = std::make_unique<SettingsStore>(*_dir / "settings.json", _tokens);
        _dispatcher = std::make_unique<UiDispatcher>();
        _pill = std::make_unique<QWidget>();
        _account = std::make_unique<account::Account>(
            account::AccountConfig{_server->url(), ANON_KEY, _server->url()}, *_settings,
            *_dispatcher, [this] { _dialogs->_show_reauth_dialog(); });
        _dialogs =
            std::make_unique<dialogs::AccountDialogs>(_pill.get(), *_account, _server->url());
    }

    void cleanup() {
        _dialogs.reset();
        _pill.reset();
        _account.reset();
        _dispatcher.reset();
        _settings.reset();
        _server.reset();
        set_log_file(*_dir / "gone" / "streaming.log");
        _dir.reset();
    }

    void a_user_added_by_the_operator_signs_in_through_the_dialog() {
        // Added while the server runs, as on an installation in use.
        const auto added = test::run_server_command(
            {"--data", _data().toStdString(), "user", "add", "Operator.Added@Example.com"},
            std::string(PASSWORD) + "\n");
        QVERIFY2(added.status == 0, (added.out + added.err).c_str());

        _dialogs->_show_reauth_dialog();
        QDialog* d = _reauth();
        QVERIFY(d != nullptr);
        auto* email = test::named<QLineEdit>(d, "email_entry");
        auto* password = test::named<QLineEdit>(d, "password_entry");
        auto* signin = test::named<QPushButton>(d, "signin_button");
        QVERIFY(email && password && signin);
        QTest::keyClicks(email, QStringLiteral(" Operator.Added@Example.com "));

        // A typing mistake is refused by the server and the dialog stays.
        QTest::keyClicks(password, QStringLiteral("a password typed once"));
        QTest::mouseClick(signin, Qt::LeftButton);
        const QString refused = test::named<QLabel>(d, "status_label")->text();
        QVERIFY2(refused.startsWith(QStringLiteral("Error: HTTP 400")), qPrintable(refused));
        QCOMPARE(_reauth(), d);
        QCOMPARE(_settings->get_string("auth_token"), std::string());

        password->clear();
        QTest::keyClicks(password, QString::fromUtf8(PASSWORD));
        QTest::keyClick(password, Qt::Key_Return);
        QTRY_VERIFY(_reauth() == nullptr);

        const std::string token = _settings->get_string("auth_token");
        QVERIFY(!token.empty());
        QVERIFY(!_settings->get_string("refresh_token").empty());
        QVERIFY(_settings->get_int("token_expires_at", 0) > 0);
        // The server keeps e-mails in lower case and the app stores its answer.
        QCOMPARE(_settings->get_string("user_email"), std::string("operator.added@example.com"));
        // The session was saved, not only held in memory.
        SettingsStore reloaded(*_dir / "settings.json", _tokens);
        reloaded.load_settings();
        QCOMPARE(reloaded.get_string("auth_token"), token);
        QCOMPARE(reloaded.get_string("user_email"), std::string("operator.added@example.com"));

        // The stored session is what the proxy server accepts.
        const nlohmann::json chat = {
            {"model", "groq-primary"},
            {"messages",
             {{{"role", "user"}, {"content", "<raw_transcript>signed in</raw_transcript>"}}}}};
        const auto res = net::ProxyServer::send_with_token(
            _account->proxy().json_request(net::CHAT_EN, chat), _account->token_source());
        QVERIFY2(res.status == 200, res.body.c_str());
        QVERIFY2(res.body.find("signed in") != std::string::npos, res.body.c_str());
        QVERIFY(_server->wait_for_log("POST /chat-en 200"));
        QVERIFY(_server->log().find(PASSWORD) == std::string::npos);
    }
};

QTEST_MAIN(ReauthSigninTest)
#include "reauth_signin_test.moc"
