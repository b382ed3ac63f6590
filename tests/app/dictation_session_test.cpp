// Whole dictations through the application object: the test microphone,
// the real pipeline against a local proxy server, the paste through the
// fake platform. What one dictation does must never reach another one, and
// the application must come apart cleanly with dictations still running.
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QtTest>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <numbers>
#include <string>
#include <vector>

#include "app/tavaro_app.h"
#include "audio/audio_session.h"
#include "audio/test_microphone.h"
#include "core/settings_store.h"
#include "platform/fake/fake_platform.h"
#include "support/temp_dir.h"
#include "support/test_http_server.h"
#include "ui/pill/pill.h"

using namespace tavaro;
using namespace std::chrono_literals;

namespace {

std::string stt_en_answer(const std::string& text) {
    return nlohmann::json{{"transcript", text}, {"language", "english"}, {"no_speech_prob", 0.01}}
        .dump();
}

// No deferred start-up work beyond what a dictation needs.
class QuietApp final : public TavaroApp {
  public:
    using TavaroApp::TavaroApp;
    void start_keepalive() override {}
    void check_for_update() override {}
    void start_onboarding(bool, const std::string&) override {}
};

// A signed-in user with the onboarding done, a microphone that plays a loud
// tone without end, and the proxy server answering from a script.
class Rig {
  public:
    Rig() {
        server.answer("/capabilities", {404, "{}"});
        server.answer("/telemetry", {200, "{}"});
        write_tone(dir / "tone.raw");
        test::use_test_microphone(dir, test::TestMicrophone().playing((dir / "tone.raw").string()));
        paths = DataPaths::in(dir / "appdata");
        std::filesystem::create_directories(paths.audio_debug_dir);
        config.tavaro_server = server.url();
        config.auth_url = server.url();
        const nlohmann::json settings = {
            {"onboarding_completed", true},
            {"auth_token", "access-0"},
            {"refresh_token", "refresh-0"},
            {"token_expires_at", static_cast<std::int64_t>(std::time(nullptr)) + 3600},
            {"user_email", "tester@example.in"},
            {"mode_type", "transcribe"},
            {"incremental_upload", false},
            {"hotkey_sound_enabled", false},
        };
        test::write_file(paths.settings_path, settings.dump());
        os.set_foreground({.process_path = "/usr/bin/notes", .title = "Notes"});
    }

    std::unique_ptr<QuietApp> make_app() {
        auto app = std::make_unique<QuietApp>(config, paths, os);
        app->start();
        return app;
    }

    // Records for `length` of the tone, then stops.
    static void dictate(TavaroApp& app, std::chrono::milliseconds length) {
        app.audio().start_recording();
        QVERIFY(app.audio().is_recording());
        QTest::qWait(static_cast<int>(length.count()));
        app.audio().stop_recording();
    }

    test::TestHttpServer server;
    test::TempDir dir;
    platform::FakePlatform os;
    AppConfig config;
    DataPaths paths;

  private:
    // A minute of a 440 Hz tone at half scale, 16 kHz s16le mono.
    static void write_tone(const std::filesystem::path& path) {
        std::string bytes;
        constexpr int kRate = 16000;
        for (int i = 0; i < 60 * kRate; ++i) {
            const auto s = static_cast<std::int16_t>(
                16000.0 * std::sin(2.0 * std::numbers::pi * 440.0 * i / kRate));
            bytes.push_back(static_cast<char>(s & 0xff));
            bytes.push_back(static_cast<char>((s >> 8) & 0xff));
        }
        test::write_file(path, bytes);
    }
};

}  // namespace

class DictationSessionTest final : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void cancelling_the_next_recording_keeps_the_paste_of_the_one_being_recognised() {
        Rig rig;
        // The first transcript is held back until the second recording has
        // been started and cancelled.
        rig.server.script("/stt-en", {{200, stt_en_answer("first part"), 1500ms},
                                      {200, stt_en_answer("second part")}});
        auto app = rig.make_app();
        QTRY_VERIFY_WITH_TIMEOUT(app->audio().has_microphone(), 10'000);

        Rig::dictate(*app, 400ms);
        QTRY_COMPARE_WITH_TIMEOUT(rig.server.count("/stt-en"), std::size_t{1}, 10'000);
        app->audio().start_recording();
        QVERIFY(app->audio().is_recording());
        QTest::qWait(200);
        app->pill().cancel_dictation();
        QVERIFY(!app->audio().is_recording());

        QTRY_COMPARE_WITH_TIMEOUT(rig.os.paste_chords.load(), 1, 10'000);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("first part "));
        // The cancelled recording never reached the server, and nothing
        // else is pasted later.
        QTest::qWait(500);
        QCOMPARE(rig.server.count("/stt-en"), std::size_t{1});
        QCOMPARE(rig.os.paste_chords.load(), 1);
    }

    void a_recording_cancelled_in_its_tail_pastes_nothing_and_the_next_one_pastes() {
        Rig rig;
        rig.server.answer("/stt-en", {200, stt_en_answer("kept")});
        auto app = rig.make_app();
        QTRY_VERIFY_WITH_TIMEOUT(app->audio().has_microphone(), 10'000);

        // Stopped, then cancelled while the last blocks still come in.
        Rig::dictate(*app, 300ms);
        app->pill().cancel_dictation();
        QTest::qWait(800);
        QCOMPARE(rig.os.paste_chords.load(), 0);

        // A new recording starts with a cancel of its own.
        Rig::dictate(*app, 300ms);
        QTRY_COMPARE_WITH_TIMEOUT(rig.os.paste_chords.load(), 1, 10'000);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("kept "));
    }
    void the_application_comes_apart_with_dictations_in_flight() {
        Rig rig;
        // Answers that outlast the application object.
        rig.server.answer("/stt-en", {200, stt_en_answer("too late"), 3000ms});
        auto app = rig.make_app();
        QTRY_VERIFY_WITH_TIMEOUT(app->audio().has_microphone(), 10'000);
        Rig::dictate(*app, 300ms);
        QTRY_COMPARE_WITH_TIMEOUT(rig.server.count("/stt-en"), std::size_t{1}, 10'000);
        app->audio().start_recording();
        QTest::qWait(100);
        app.reset();
        // What was still running ended with the application object: nothing
        // is pasted once the answer would have come.
        QTest::qWait(3500);
        QCOMPARE(rig.os.paste_chords.load(), 0);
    }
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    DictationSessionTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "dictation_session_test.moc"
