// The setup wizard's "try it now" box: with the wizard open on its hotkey
// step, the whole application in this process on the real X server and the
// virtual microphone, a dictation with the global hotkey lands in the box.
#include <QApplication>
#include <QPlainTextEdit>
#include <QtTest>
#include <ctime>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "app/tavaro_app.h"
#include "audio/audio_session.h"
#include "core/app_config.h"
#include "core/data_dir.h"
#include "core/diagnostic_log.h"
#include "e2e/e2e_support.h"
#include "platform/platform.h"
#include "support/temp_dir.h"
#include "support/test_http_server.h"
#include "ui/onboarding/onboarding_wizard.h"

using namespace tavaro;

// Runs one dictation end to end inside the test process. A temporary data directory and a local
// HTTP server with canned answers are set up first, because the app is built on their paths and
// URL. The test then moves the wizard to its hotkey step, presses the real key through the X
// server, plays speech into the microphone and waits for the server's transcript to appear in the
// box.
class WizardTestBoxTest final : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void a_dictation_with_the_hotkey_lands_in_the_test_box() {
        if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("PULSE_SERVER")) {
            QSKIP("needs the X server and the virtual microphone of scripts/test");
        }
        // Declared before the app, so the directory and the server are destroyed after it and
        // outlive its use of them.
        test::TempDir dir;
        test::TestHttpServer server;
        server.answer("/health", {200, "{}"});
        server.answer("/telemetry", {200, "{}"});
        server.answer("/stt-en", {200, nlohmann::json{{"transcript", "trying it out"},
                                                      {"language", "english"},
                                                      {"no_speech_prob", 0.01}}
                                           .dump()});
        // No "onboarding_completed" is written here, so the wizard still opens, while the token,
        // good for another 3600 seconds, stands for a signed-in user.
        const auto data = dir / "appdata" / "Tavaro";
        std::filesystem::create_directories(data);
        test::write_file(data / "settings.json",
                         nlohmann::json{{"auth_token", "test-box-token"},
                                        {"token_expires_at",
                                         static_cast<std::int64_t>(std::time(nullptr)) + 3600},
                                        {"user_email", "tester@example.in"},
                                        {"mode_type", "transcribe"}}
                             .dump());
        // Changes the environment of the whole process, so it has to come before the app is
        // created.
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((dir / "config").string()));

        AppConfig config;
        config.appdata = (dir / "appdata").string();
        config.home = dir.path().string();
        config.tavaro_server = server.url();
        config.auth_url = server.url();
        config.auth_api_key = "test-box-anon-key";
        const DataPaths paths = DataPaths::in(data);
        set_log_file(paths.log_path);
        auto os = platform::create_platform();
        TavaroApp app(config, paths, *os);
        app.show();
        app.start();

        // A first start: the wizard opens by itself.
        QTRY_VERIFY_WITH_TIMEOUT(app.is_onboarding_active(), 10'000);
        auto& wizard = app.onboarding();
        // Setting the index alone does not redraw the page; render_step() does. The comparison
        // below fails if the order of the steps changes and 5 is no longer the hotkey step.
        wizard.step = 5;
        wizard.render_step();
        QCOMPARE(wizard.steps.at(5), std::string("hotkey"));
        auto* box = wizard.window->findChild<QWidget*>(QStringLiteral("onboarding_test_box"));
        QVERIFY(box != nullptr);
        QVERIFY(QTest::qWaitForWindowActive(wizard.window));
        QTRY_VERIFY(box->hasFocus());

        QVERIFY(test::xdotool({QStringLiteral("key"), QStringLiteral("F9")}));
        // The first F9 starts the recording and the second ends it. Speech played before recording
        // has begun would be lost, hence the wait.
        QTRY_VERIFY_WITH_TIMEOUT(app.audio().is_recording(), 10'000);
        const std::string speech = (dir / "speech.wav").string();
        QVERIFY(test::write_speech(speech, QStringLiteral("trying it out")));
        QVERIFY(test::speak_into_microphone(speech));
        QVERIFY(test::xdotool({QStringLiteral("key"), QStringLiteral("F9")}));

        auto* text = qobject_cast<QPlainTextEdit*>(box);
        QVERIFY(text != nullptr);
        // The canned transcript has no trailing space; the app adds it. The waiting macro keeps
        // the event loop running, which the app needs as it shares this thread.
        QTRY_COMPARE_WITH_TIMEOUT(text->toPlainText(), QStringLiteral("trying it out "), 30'000);
        QCOMPARE(server.count("/stt-en"), std::size_t{1});
        // Nothing of the wizard reads the box: it is still open, on its step.
        QVERIFY(app.is_onboarding_active());
        QCOMPARE(wizard.step, 5);
    }
};

QTEST_MAIN(WizardTestBoxTest)
#include "wizard_test_box_x11_test.moc"
