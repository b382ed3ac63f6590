// Whole dictations through the real tavaro binary: a separate process on the
// X server of scripts/test, its hotkey pressed with xdotool, the virtual
// microphone of the test services fed a sentence spoken by espeak-ng, the
// proxy and auth services a scripted local server, and the text arriving in
// the field of a separate target application.
//
// Every step waits for something the user could see: the target's focus,
// the pill widening into its recording look, a request reaching the server,
// a line in streaming.log, the field's text.
//
// Capturing a new hotkey is not driven from here: the running app starts a
// capture only from the settings window and the onboarding wizard.
// tests/hotkey covers the capture itself.
#include <QElapsedTimer>
#include <QProcess>
#include <QtTest>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/target_process.h"
#include "support/log_lines.h"
#include "support/temp_dir.h"
#include "support/test_http_server.h"

using namespace tavaro;
using namespace std::chrono_literals;

namespace {

constexpr const char* SESSION_TOKEN = "e2e-access-token";
constexpr const char* ANON_KEY = "e2e-anon-key";
// The pill's collapsed width; wider means the recording look.
constexpr int PILL_BASE_WIDTH = 78;
constexpr const char* DEVANAGARI =
    "\u0928\u092e\u0938\u094d\u0924\u0947 "
    "\u0926\u0941\u0928\u093f\u092f\u093e";

template <typename Pred>
bool spin_until(Pred done, int timeout_ms = 20'000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < timeout_ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qWait(20);
    }
    return done();
}

QString run(const QString& program, const QStringList& args, bool* ok = nullptr) {
    QProcess p;
    p.start(program, args);
    const bool finished = p.waitForFinished(30'000);
    if (ok != nullptr) {
        *ok = finished && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

bool xdotool(const QStringList& args) {
    bool ok = false;
    run(QStringLiteral("xdotool"), args, &ok);
    return ok;
}

struct WavInfo {
    int channels = 0;
    int rate = 0;
    double seconds = 0;
};

std::uint32_t le(const std::string& b, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        v = (v << 8) | static_cast<unsigned char>(b.at(at + static_cast<std::size_t>(i)));
    }
    return v;
}

// The format and length of a RIFF WAV; nullopt when it is not one.
std::optional<WavInfo> wav_info(const std::string& b) {
    if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) {
        return std::nullopt;
    }
    WavInfo info;
    int bits = 0;
    for (std::size_t at = 12; at + 8 <= b.size();) {
        const std::string id = b.substr(at, 4);
        const std::uint32_t size = le(b, at + 4, 4);
        if (id == "fmt " && at + 24 <= b.size()) {
            info.channels = static_cast<int>(le(b, at + 10, 2));
            info.rate = static_cast<int>(le(b, at + 12, 4));
            bits = static_cast<int>(le(b, at + 22, 2));
        } else if (id == "data" && info.rate > 0 && info.channels > 0 && bits > 0) {
            info.seconds = static_cast<double>(size) / (info.channels * (bits / 8)) / info.rate;
            return info;
        }
        at += 8 + size + (size & 1);
    }
    return std::nullopt;
}

std::string stt_en_answer(const std::string& text, const std::string& language = "english") {
    return nlohmann::json{{"transcript", text}, {"language", language}, {"no_speech_prob", 0.01}}
        .dump();
}

std::string stt_answer(const std::string& text) {
    return nlohmann::json{{"transcript", text}}.dump();
}

std::string chat_answer(const std::string& content) {
    return nlohmann::json{
        {"choices", {{{"message", {{"role", "assistant"}, {"content", content}}}}}}}
        .dump();
}

// One run of the app: its data folder, the scripted services, the target
// application and the tavaro process.
class Session final {
  public:
    Session() {
        std::filesystem::create_directories(_dir / "appdata" / "Tavaro");
        std::filesystem::create_directories(_dir / "config");
        _server.answer("/health", {200, "{}"});
        _server.answer("/telemetry", {200, "{}"});
    }
    ~Session() {
        if (_app.state() != QProcess::NotRunning) {
            _app.kill();
            _app.waitForFinished(10'000);
        }
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    test::TestHttpServer& server() { return _server; }
    test::TargetProcess& target() { return *_target; }

    // Seeds settings.json with a completed onboarding, a session and `extra`,
    // starts the target, then the app, and waits until the app's UI thread
    // runs its post-start checks (the keep-alive ping).
    bool start(const nlohmann::json& extra) {
        nlohmann::json settings = {
            {"onboarding_completed", true},
            {"auth_token", SESSION_TOKEN},
            {"refresh_token", "e2e-refresh-token"},
            {"token_expires_at", static_cast<std::int64_t>(std::time(nullptr)) + 3600},
            {"user_email", "tester@example.in"},
        };
        settings.update(extra);
        test::write_file(settings_path(), settings.dump());

        _target = std::make_unique<test::TargetProcess>(QStringLiteral("Notes"));
        if (!_target->wait_ready()) {
            qWarning("the target application never got the focus");
            return false;
        }
        auto env = QProcessEnvironment::systemEnvironment();
        const auto dir = QString::fromStdString(_dir.path().string());
        env.insert(QStringLiteral("APPDATA"), dir + QStringLiteral("/appdata"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir + QStringLiteral("/config"));
        env.insert(QStringLiteral("HOME"), dir);
        const auto url = QString::fromStdString(_server.url());
        env.insert(QStringLiteral("TAVARO_SERVER"), url);
        env.insert(QStringLiteral("SUPABASE_URL"), url);
        env.insert(QStringLiteral("SUPABASE_ANON_KEY"), QString::fromLatin1(ANON_KEY));
        env.insert(QStringLiteral("TAVARO_DEBUG"), QStringLiteral("1"));
        _app.setProcessEnvironment(env);
        _app.setProgram(QStringLiteral(TAVARO_BINARY));
        _app.setProcessChannelMode(QProcess::MergedChannels);
        _app.setStandardOutputFile(dir + QStringLiteral("/app.out"));
        _app.start();
        if (!_app.waitForStarted(10'000)) {
            qWarning("tavaro did not start");
            return false;
        }
        // The listener thread is started before the first drain of the UI
        // queue; the ping comes half a second after that drain.
        if (!spin_until([&] { return _server.count("/health") >= 1; }, 30'000)) {
            qWarning("tavaro never sent its keep-alive ping:\n%s", app_output().c_str());
            return false;
        }
        return true;
    }

    std::filesystem::path settings_path() const {
        return _dir / "appdata" / "Tavaro" / "settings.json";
    }

    std::string app_output() const { return test::read_file(_dir / "app.out"); }

    std::vector<std::string> log_lines() const {
        return test::log_lines(_dir / "appdata" / "Tavaro" / "streaming.log");
    }
    bool logged(const std::string& line) const {
        return test::logged(_dir / "appdata" / "Tavaro" / "streaming.log", line);
    }
    bool logged_prefix(const std::string& prefix) const {
        return test::logged_prefix(_dir / "appdata" / "Tavaro" / "streaming.log", prefix);
    }

    // The width of the pill window; 0 while it cannot be found.
    int pill_width() {
        if (_pill_window.isEmpty()) {
            const QString ids = run(
                QStringLiteral("xdotool"),
                {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"),
                 QStringLiteral("--pid"), QString::number(_app.processId()),
                 QStringLiteral("--name"), QStringLiteral("^Tavaro$")});
            _pill_window = ids.section(QLatin1Char('\n'), 0, 0).trimmed();
            if (_pill_window.isEmpty()) {
                return 0;
            }
        }
        const QString shell =
            run(QStringLiteral("xdotool"),
                {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), _pill_window});
        for (const QString& line : shell.split(QLatin1Char('\n'))) {
            if (line.startsWith(QStringLiteral("WIDTH="))) {
                return line.mid(6).toInt();
            }
        }
        return 0;
    }
    bool recording() { return pill_width() > PILL_BASE_WIDTH; }
    bool wait_recording() {
        return spin_until([&] { return recording(); });
    }

    // Waits for the field to hold exactly `text`.
    bool wait_field(const QString& text) {
        return spin_until([&] { return _target->field_text() == text; });
    }

  private:
    test::TempDir _dir;
    test::TestHttpServer _server;
    std::unique_ptr<test::TargetProcess> _target;
    QProcess _app;
    QString _pill_window;
};

}  // namespace

class DictationE2ETest final : public QObject {
    Q_OBJECT

  private:
    test::TempDir _scratch;
    std::string _speech_path;
    double _speech_seconds = 0;
    std::unique_ptr<Session> _s;

    // Plays the spoken sentence into the virtual microphone; returns once
    // it has been played.
    bool speak() {
        bool ok = false;
        run(QStringLiteral("paplay"),
            {QStringLiteral("--device=micsink"), QString::fromStdString(_speech_path)}, &ok);
        return ok;
    }

    // Checks the one "/stt-en" request: the session's token, and a WAV at the
    // virtual microphone's 16 kHz that holds at least the whole sentence.
    void expect_one_stt_en_upload() {
        const auto requests = _s->server().requests("/stt-en");
        QCOMPARE(requests.size(), std::size_t{1});
        QCOMPARE(requests[0].header("Authorization"), std::string("Bearer ") + SESSION_TOKEN);
        const auto wav = wav_info(requests[0].part("file").bytes);
        QVERIFY(wav.has_value());
        QCOMPARE(wav->rate, 16000);
        QCOMPARE(wav->channels, 1);
        QVERIFY2(wav->seconds >= _speech_seconds,
                 qPrintable(QStringLiteral("recorded %1 s of a %2 s sentence")
                                .arg(wav->seconds)
                                .arg(_speech_seconds)));
    }

    // Toggle with F9: start, speak, stop.
    void dictate_with_f9() {
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("F9")}));
        QVERIFY2(_s->wait_recording(), _s->app_output().c_str());
        QVERIFY(speak());
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("F9")}));
    }

  private Q_SLOTS:
    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("PULSE_SERVER")) {
            QSKIP("needs the X server and the virtual microphone of scripts/test");
        }
        _speech_path = (_scratch / "speech.wav").string();
        bool ok = false;
        run(QStringLiteral("espeak-ng"),
            {QStringLiteral("-w"), QString::fromStdString(_speech_path),
             QStringLiteral("please call me tomorrow morning about the budget")},
            &ok);
        QVERIFY2(ok, "espeak-ng could not write the sentence");
        const auto wav = wav_info(test::read_file(_speech_path));
        QVERIFY(wav.has_value());
        _speech_seconds = wav->seconds;
        QVERIFY(_speech_seconds > 1.0);
    }

    void init() { _s = std::make_unique<Session>(); }

    void cleanup() {
        // A failed case must not leave keys held for the next one.
        xdotool({QStringLiteral("keyup"), QStringLiteral("a"), QStringLiteral("shift"),
                 QStringLiteral("ctrl"), QStringLiteral("F9")});
        _s.reset();
    }

    void toggle_dictation_pastes_the_cleaned_transcript_with_one_space() {
        _s->server().answer("/stt-en",
                            {200, stt_en_answer("um please call me tomorrow morning comma about "
                                                "the budget full stop")});
        QVERIFY(_s->start({{"mode_type", "transcribe"}}));
        dictate_with_f9();
        QVERIFY2(_s->wait_field(QStringLiteral("please call me tomorrow morning, about the "
                                               "budget. ")),
                 qPrintable(_s->target().field_text()));
        expect_one_stt_en_upload();
        QCOMPARE(_s->server().count("/stt"), std::size_t{0});
        QCOMPARE(_s->server().count("/chat-en"), std::size_t{0});
        QVERIFY(_s->logged("Processing audio via REST"));
        QVERIFY(_s->logged_prefix("Debug audio saved: "));
        QVERIFY(_s->logged("Routing to Groq whisper-large-v3"));
        QVERIFY(_s->logged_prefix("Groq STT chunk 0 [english] no_speech=0.01"));
    }

    void toggle_ignores_a_second_press_within_the_debounce() {
        _s->server().answer("/stt-en", {200, stt_en_answer("hello there")});
        QVERIFY(_s->start({{"mode_type", "transcribe"}}));
        // Two presses a few milliseconds apart: the second must not stop the
        // recording, or the sentence would fall into a second recording that
        // the last press would not end.
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("F9"), QStringLiteral("F9")}));
        QVERIFY(_s->wait_recording());
        QVERIFY(speak());
        QVERIFY(_s->recording());
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("F9")}));
        QVERIFY2(_s->wait_field(QStringLiteral("hello there ")),
                 qPrintable(_s->target().field_text()));
        expect_one_stt_en_upload();
        QVERIFY(!_s->logged_prefix("Skipped"));
    }

    void a_press_while_the_last_dictation_is_processed_starts_the_next_one() {
        // The first transcript is held back long enough for the second
        // recording to start while the first run still waits for it.
        _s->server().script("/stt-en", {{200, stt_en_answer("first part"), 5000ms},
                                        {200, stt_en_answer("second part")}});
        QVERIFY(_s->start({{"mode_type", "transcribe"}}));
        dictate_with_f9();
        QVERIFY(spin_until([&] { return _s->server().count("/stt-en") >= 1; }));
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("F9")}));
        QVERIFY(_s->wait_recording());
        QCOMPARE(_s->server().in_flight(), 1);
        // The first text lands while the second recording runs.
        QVERIFY2(_s->wait_field(QStringLiteral("first part ")),
                 qPrintable(_s->target().field_text()));
        QVERIFY(_s->recording());
        QVERIFY(speak());
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("F9")}));
        QVERIFY2(_s->wait_field(QStringLiteral("first part second part ")),
                 qPrintable(_s->target().field_text()));
        QCOMPARE(_s->server().count("/stt-en"), std::size_t{2});
    }

    void push_to_talk_stops_at_the_release_of_the_main_key_only() {
        _s->server().answer("/stt-en", {200, stt_en_answer("hello there")});
        QVERIFY(_s->start({{"mode_type", "transcribe"},
                           {"mode", "Push-to-Talk"},
                           {"hotkey_keys", {"Key.ctrl_l", "Key.shift_l", "'a'"}}}));
        QVERIFY(xdotool({QStringLiteral("keydown"), QStringLiteral("ctrl"), QStringLiteral("shift"),
                         QStringLiteral("a")}));
        QVERIFY2(_s->wait_recording(), _s->app_output().c_str());
        // Releasing a modifier first: the recording goes on through the
        // whole sentence (the release poll looks every 50 ms).
        QVERIFY(xdotool({QStringLiteral("keyup"), QStringLiteral("shift")}));
        QVERIFY(speak());
        QVERIFY(_s->recording());
        QCOMPARE(_s->server().count("/stt-en"), std::size_t{0});
        // Releasing the main key stops it while Ctrl is still held.
        QVERIFY(xdotool({QStringLiteral("keyup"), QStringLiteral("a")}));
        QVERIFY(spin_until([&] { return _s->server().count("/stt-en") >= 1; }));
        QVERIFY(xdotool({QStringLiteral("keyup"), QStringLiteral("ctrl")}));
        QVERIFY2(_s->wait_field(QStringLiteral("hello there ")),
                 qPrintable(_s->target().field_text()));
        expect_one_stt_en_upload();
    }

    void a_hotkey_held_by_another_client_is_logged_and_starts_nothing() {
        // This test process holds F9 before the app starts.
        auto os = platform::create_platform();
        auto holder = os->open_hotkey_connection();
        constexpr unsigned MOD_NOREPEAT = 0x4000;
        constexpr unsigned VK_F9 = 120;
        QVERIFY(holder->register_hotkey(1, MOD_NOREPEAT, VK_F9));
        _s->server().answer("/stt-en", {200, stt_en_answer("hello there")});
        QVERIFY(_s->start({{"mode_type", "transcribe"}}));
        QVERIFY(spin_until([&] {
            return _s->logged(
                "RegisterHotKey failed \u2014 hotkey may already be taken by another "
                "app");
        }));
        QCOMPARE(_s->pill_width(), PILL_BASE_WIDTH);
        // The press goes to the holder, not to the app.
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("F9")}));
        QElapsedTimer t;
        t.start();
        bool seen = false;
        while (!seen && t.elapsed() < 10'000) {
            seen = holder->wait_for_hotkey(20ms) == 1;
        }
        QVERIFY(seen);
        // Long enough for a press the app did receive to show.
        QTest::qWait(500);
        QVERIFY(!_s->recording());
        QCOMPARE(_s->server().count("/stt-en"), std::size_t{0});
    }

    void transform_pastes_the_polished_text() {
        const std::string said =
            "so basically i wanted to tell you that the meeting moved to friday";
        _s->server().answer("/stt-en", {200, stt_en_answer(said)});
        _s->server().answer(
            "/chat-en",
            {200, chat_answer("I wanted to tell you that the meeting moved to Friday.")});
        QVERIFY(_s->start({{"mode_type", "clean"}}));
        dictate_with_f9();
        QVERIFY2(_s->wait_field(
                     QStringLiteral("I wanted to tell you that the meeting moved to Friday. ")),
                 qPrintable(_s->target().field_text()));
        expect_one_stt_en_upload();
        const auto chats = _s->server().requests("/chat-en");
        QCOMPARE(chats.size(), std::size_t{1});
        QVERIFY(chats[0].json.dump().find(said) != std::string::npos);
        QVERIFY(_s->logged_prefix("LLM [clean] STT: '"));
    }

    void translate_pastes_the_smoothed_translation() {
        _s->server().answer("/stt", {200, stt_answer("he said he will come tomorrow")});
        _s->server().answer("/chat-en", {200, chat_answer("He said he will come tomorrow.")});
        QVERIFY(_s->start({{"mode_type", "translate"}}));
        dictate_with_f9();
        QVERIFY2(_s->wait_field(QStringLiteral("He said he will come tomorrow. ")),
                 qPrintable(_s->target().field_text()));
        QCOMPARE(_s->server().count("/stt-en"), std::size_t{0});
        const auto stt = _s->server().requests("/stt");
        QCOMPARE(stt.size(), std::size_t{1});
        QCOMPARE(stt[0].fields.at("mode"), std::string("translate"));
        const auto wav = wav_info(stt[0].part("file").bytes);
        QVERIFY(wav.has_value());
        QCOMPARE(wav->rate, 16000);
        QCOMPARE(_s->server().count("/chat-en"), std::size_t{1});
    }

    void hindi_is_transcribed_again_and_romanized() {
        _s->server().answer("/stt-en", {200, stt_en_answer("namaste duniya", "hindi")});
        _s->server().answer("/stt", {200, stt_answer(DEVANAGARI)});
        _s->server().answer("/chat-en", {200, chat_answer("namaste duniya")});
        QVERIFY(_s->start({{"mode_type", "transcribe"}}));
        dictate_with_f9();
        QVERIFY2(_s->wait_field(QStringLiteral("namaste duniya ")),
                 qPrintable(_s->target().field_text()));
        expect_one_stt_en_upload();
        const auto stt = _s->server().requests("/stt");
        QCOMPARE(stt.size(), std::size_t{1});
        QCOMPARE(stt[0].fields.at("language_code"), std::string("hi-IN"));
        QVERIFY(_s->logged("Indic language [hindi] \u2014 re-running via Sarvam (hi-IN)"));
        const auto chats = _s->server().requests("/chat-en");
        QCOMPARE(chats.size(), std::size_t{1});
        QCOMPARE(chats[0].json["messages"][1]["content"].get<std::string>(),
                 std::string("<raw_transcript>") + DEVANAGARI + "</raw_transcript>");
    }
};

QTEST_GUILESS_MAIN(DictationE2ETest)
#include "dictation_e2e_test.moc"
