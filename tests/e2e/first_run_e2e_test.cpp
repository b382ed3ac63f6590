// A new user's first start, through the real binaries: tavaro-server as the
// companion service with its offline speech engine, an account its operator
// created, and the tavaro app on an empty data folder. The user goes through
// the onboarding wizard with the keyboard, signs in there, and dictates into
// another application.
#include <QtTest>
#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "e2e/e2e_support.h"
#include "platform/target_process.h"
#include "server/server_process.h"
#include "support/temp_dir.h"

using namespace tavaro;
using test::spin_until;
using test::xdotool;

namespace {

constexpr char kEmail[] = "first.user@example.in";
constexpr char kPassword[] = "correct horse battery";

bool key(const QString& keys) {
    return xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), keys});
}

bool type(const QString& text) {
    return xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text});
}

nlohmann::json settings_of(const test::AppProcess& app) {
    return nlohmann::json::parse(test::read_file(app.settings_path()), nullptr, false);
}

}  // namespace

class FirstRunE2ETest final : public QObject {
    Q_OBJECT

  private:
    test::TempDir dir_;
    std::unique_ptr<test::ServerProcess> server_;

  private Q_SLOTS:
    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("PULSE_SERVER")) {
            QSKIP("needs the X server and the virtual microphone of scripts/test");
        }
        const std::string data = (dir_ / "server").string();
        // The server's built-in development key: the app starts without one
        // and must use its own, which is the same.
        std::vector<std::string> args = {"--data", data};
        const auto model = test::whisper_model_args();
        args.insert(args.end(), model.begin(), model.end());
        server_ = std::make_unique<test::ServerProcess>(args);
        const auto added = test::run_server_command({"--data", data, "user", "add", kEmail},
                                                    std::string(kPassword) + "\n");
        QVERIFY2(added.status == 0, (added.out + added.err).c_str());
    }

    void a_new_user_signs_in_in_the_wizard_and_dictates_offline() {
        test::AppProcess app;
        QVERIFY(app.start(server_->url(), ""));

        // The wizard opens by itself and holds the keyboard focus.
        QString wizard;
        QVERIFY2(spin_until([&] {
                     wizard = test::find_window(app.pid(), QStringLiteral("Setup$"));
                     return !wizard.isEmpty();
                 }),
                 app.output().c_str());
        // Nothing waits for the wizard but the post-start checks.
        QCOMPARE(server_->log().find("/health"), std::string::npos);

        // Welcome → Continue, then the sign-in form.
        QVERIFY(key(QStringLiteral("Tab")));
        QVERIFY(key(QStringLiteral("space")));

        QVERIFY(type(QString::fromLatin1(kEmail)));
        QVERIFY(key(QStringLiteral("Tab")));
        QVERIFY(type(QString::fromLatin1(kPassword)));
        // Enter in the password field signs in and keeps the wizard open.
        QVERIFY(key(QStringLiteral("Return")));
        QVERIFY2(server_->wait_for_log("POST /auth/v1/token 200"), server_->log().c_str());
        QVERIFY(spin_until([&] {
            const auto s = settings_of(app);
            return s.is_object() && !s.value("auth_token", "").empty();
        }));
        QCOMPARE(settings_of(app).value("user_email", ""), std::string(kEmail));
        QVERIFY(!test::find_window(app.pid(), QStringLiteral("Setup$")).isEmpty());
        QVERIFY(app.output().find(kPassword) == std::string::npos);

        // Enter anywhere else finishes the setup; the post-start checks run.
        QVERIFY(key(QStringLiteral("shift+Tab")));
        QVERIFY(key(QStringLiteral("Return")));
        QVERIFY(spin_until(
            [&] { return test::find_window(app.pid(), QStringLiteral("Setup$")).isEmpty(); }));
        QVERIFY(spin_until([&] { return settings_of(app).value("onboarding_completed", false); }));
        QVERIFY(server_->wait_for_log("GET /health 200"));

        // The first dictation, into another application.
        test::TargetProcess target(QStringLiteral("Notes"));
        QVERIFY(target.wait_ready());
        QVERIFY(key(QStringLiteral("F9")));
        const QString pill = test::find_window(app.pid(), QStringLiteral("^Tavaro$"));
        QVERIFY(spin_until([&] {
            const auto g = test::window_geometry(pill);
            return g && g->width > 78;
        }));
        QVERIFY(test::speak_into_microphone(speech()));
        QVERIFY(key(QStringLiteral("F9")));
        QVERIFY2(server_->wait_for_log("POST /stt-en 200"), server_->log().c_str());
        // The embedded default's Whisper model hears every word of the
        // synthetic voice, through the microphone and the clean-up.
        QVERIFY2(spin_until([&] { return target.field_text().endsWith(QLatin1Char(' ')); }),
                 app.output().c_str());
        QCOMPARE(
            words(target.field_text()),
            QStringList({QStringLiteral("please"), QStringLiteral("call"), QStringLiteral("me"),
                         QStringLiteral("tomorrow"), QStringLiteral("morning")}));
    }

  private:
    static QStringList words(const QString& text) {
        QString letters = text.toLower();
        for (QChar& c : letters) {
            if (!c.isLetter()) {
                c = QLatin1Char(' ');
            }
        }
        return letters.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    }

    std::string speech() {
        const std::string path = (dir_ / "speech.wav").string();
        const bool ok = test::write_speech(path, QStringLiteral("please call me tomorrow morning"),
                                           {QStringLiteral("-v"), QStringLiteral("en-us"),
                                            QStringLiteral("-s"), QStringLiteral("100")});
        return ok ? path : std::string();
    }
};

QTEST_GUILESS_MAIN(FirstRunE2ETest)
#include "first_run_e2e_test.moc"
