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
// A new hotkey is captured the way a user sets one: from the pill's Settings
// button and the settings window's Change button, clicked with the pointer.
#include <QElapsedTimer>
#include <QPoint>
#include <QProcess>
#include <QtTest>
#include <algorithm>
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

#include "e2e/e2e_support.h"
#include "platform/platform.h"
#include "platform/target_process.h"
#include "support/temp_dir.h"
#include "support/test_http_server.h"

using namespace tavaro;
using namespace std::chrono_literals;
using test::run;
using test::spin_until;
using test::wav_info;
using test::xdotool;

namespace {

constexpr const char* kSessionToken = "e2e-access-token";
constexpr const char* kAnonKey = "e2e-anon-key";
// The pill's collapsed width; wider means the recording look.
constexpr int kPillBaseWidth = 78;
constexpr int kPillBaseHeight = 20;
constexpr int kPillExpandedHeight = 166;
// The recording pill's width, and the side of its square cancel cross.
constexpr int kPillRecordWidth = 110;
constexpr int kCancelSize = 14;
// The middle of the expanded pill's Settings button, from its top: the 30 px
// header, then 26 px per button.
constexpr int kSettingsButtonY = 95;
// The middle of the settings window's Change button, from its top left.
const QPoint kChangeButton(380, 124);
constexpr const char* kDevanagari =
    "\u0928\u092e\u0938\u094d\u0924\u0947 "
    "\u0926\u0941\u0928\u093f\u092f\u093e";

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

// One run of the app: the scripted services, the target application and
// the tavaro process with its data folder.
class Session final {
  public:
    Session() {
        server_.answer("/health", {200, "{}"});
        server_.answer("/telemetry", {200, "{}"});
    }

    test::TestHttpServer& server() { return server_; }
    test::TargetProcess& target() { return *target_; }
    test::AppProcess& app() { return app_; }

    // Seeds settings.json with a completed onboarding, a session and `extra`,
    // starts the target, then the app, and waits until the app's UI thread
    // runs its post-start checks (the keep-alive ping).
    bool start(const nlohmann::json& extra) {
        nlohmann::json settings = {
            {"onboarding_completed", true},
            {"auth_token", kSessionToken},
            {"refresh_token", "e2e-refresh-token"},
            {"token_expires_at", static_cast<std::int64_t>(std::time(nullptr)) + 3600},
            {"user_email", "tester@example.in"},
        };
        settings.update(extra);
        test::write_file(app_.settings_path(), settings.dump());

        target_ = std::make_unique<test::TargetProcess>(QStringLiteral("Notes"));
        if (!target_->wait_ready()) {
            qWarning("the target application never got the focus");
            return false;
        }
        if (!app_.start(server_.url(), kAnonKey)) {
            qWarning("tavaro did not start");
            return false;
        }
        // The listener thread is started before the first drain of the UI
        // queue; the ping comes half a second after that drain.
        if (!spin_until([&] { return server_.count("/health") >= 1; }, 30'000)) {
            qWarning("tavaro never sent its keep-alive ping:\n%s", app_output().c_str());
            return false;
        }
        return true;
    }

    std::filesystem::path settings_path() const { return app_.settings_path(); }
    std::string app_output() const { return app_.output(); }
    bool logged(const std::string& line) const { return app_.logged(line); }
    bool logged_prefix(const std::string& prefix) const { return app_.logged_prefix(prefix); }

    // The pill's window; empty while it cannot be found.
    QString pill_window() {
        if (pill_window_.isEmpty()) {
            pill_window_ = test::find_window(app_.pid(), QStringLiteral("^Tavaro$"));
        }
        return pill_window_;
    }
    // The width of the pill window; 0 while it cannot be found.
    int pill_width() {
        const QString window = pill_window();
        const auto g = window.isEmpty() ? std::nullopt : test::window_geometry(window);
        return g ? g->width : 0;
    }
    bool recording() { return pill_width() > kPillBaseWidth; }
    bool wait_recording() {
        return spin_until([&] { return recording(); });
    }

    // Waits for the field to hold exactly `text`.
    bool wait_field(const QString& text) {
        return spin_until([&] { return target_->field_text() == text; });
    }

  private:
    test::TestHttpServer server_;
    std::unique_ptr<test::TargetProcess> target_;
    test::AppProcess app_;
    QString pill_window_;
};

}  // namespace

class DictationE2ETest final : public QObject {
    Q_OBJECT

  private:
    test::TempDir scratch_;
    std::string speech_path_;
    double speech_seconds_ = 0;
    std::unique_ptr<Session> s_;

    // Plays the spoken sentence into the virtual microphone; returns once
    // it has been played.
    bool speak() { return test::speak_into_microphone(speech_path_); }

    // Checks the one "/stt-en" request: the session's token, and a WAV at the
    // virtual microphone's 16 kHz that holds at least the whole sentence.
    void expect_one_stt_en_upload() {
        const auto requests = s_->server().requests("/stt-en");
        QCOMPARE(requests.size(), std::size_t{1});
        QCOMPARE(requests[0].header("Authorization"), std::string("Bearer ") + kSessionToken);
        const auto wav = wav_info(requests[0].part("file").bytes);
        QVERIFY(wav.has_value());
        QCOMPARE(wav->rate, 16000);
        QCOMPARE(wav->channels, 1);
        QVERIFY2(wav->seconds >= speech_seconds_,
                 qPrintable(QStringLiteral("recorded %1 s of a %2 s sentence")
                                .arg(wav->seconds)
                                .arg(speech_seconds_)));
    }

    // Toggle with F9: start, speak, stop.
    void dictate_with_f9() {
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("F9")}));
        QVERIFY2(s_->wait_recording(), s_->app_output().c_str());
        QVERIFY(speak());
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("F9")}));
    }

  private Q_SLOTS:
    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("PULSE_SERVER")) {
            QSKIP("needs the X server and the virtual microphone of scripts/test");
        }
        speech_path_ = (scratch_ / "speech.wav").string();
        QVERIFY2(
            test::write_speech(speech_path_,
                               QStringLiteral("please call me tomorrow morning about the budget")),
            "espeak-ng could not write the sentence");
        const auto wav = wav_info(test::read_file(speech_path_));
        QVERIFY(wav.has_value());
        speech_seconds_ = wav->seconds;
        QVERIFY(speech_seconds_ > 1.0);
    }

    void init() { s_ = std::make_unique<Session>(); }

    void cleanup() {
        // A failed case must not leave keys held for the next one.
        xdotool({QStringLiteral("keyup"), QStringLiteral("a"), QStringLiteral("shift"),
                 QStringLiteral("ctrl"), QStringLiteral("F9")});
        s_.reset();
    }

    void toggle_dictation_pastes_the_cleaned_transcript_with_one_space() {
        s_->server().answer("/stt-en",
                            {200, stt_en_answer("um please call me tomorrow morning comma about "
                                                "the budget full stop")});
        QVERIFY(s_->start({{"mode_type", "transcribe"}}));
        dictate_with_f9();
        QVERIFY2(s_->wait_field(QStringLiteral("please call me tomorrow morning, about the "
                                               "budget. ")),
                 qPrintable(s_->target().field_text()));
        expect_one_stt_en_upload();
        QCOMPARE(s_->server().count("/stt"), std::size_t{0});
        QCOMPARE(s_->server().count("/chat-en"), std::size_t{0});
        QVERIFY(s_->logged("Processing audio via REST"));
        QVERIFY(s_->logged_prefix("Debug audio saved: "));
        QVERIFY(s_->logged("Routing to Groq whisper-large-v3"));
        QVERIFY(s_->logged_prefix("Groq STT chunk 0 [english] no_speech=0.01"));
        // The run opens with what ran against what.
        const std::string first = s_->app().log_lines().at(0);
        const std::string expected = "Tavaro 2.2 started ";
        QVERIFY2(first.starts_with(expected), first.c_str());
        QVERIFY2(
            first.find(", server " + s_->server().url() + ", microphone ") != std::string::npos,
            first.c_str());
        QVERIFY2(!first.ends_with("microphone none"), first.c_str());
        // The sound libraries kept the terminal quiet.
        const std::string output = s_->app_output();
        for (const char* noise : {"ALSA lib", "Expression '", "jack", "PaAlsa"}) {
            QVERIFY2(output.find(noise) == std::string::npos, output.c_str());
        }
        // Nothing in the data directory is open to other users.
        namespace fs = std::filesystem;
        for (const auto& entry : fs::recursive_directory_iterator(s_->app().data_dir())) {
            const auto perms = entry.status().permissions();
            QVERIFY2((perms & (fs::perms::group_all | fs::perms::others_all)) == fs::perms::none,
                     entry.path().string().c_str());
        }
    }

    void a_second_copy_opens_the_running_ones_settings_and_exits() {
        QVERIFY(s_->start({{"mode_type", "transcribe"}}));
        std::string output;
        QCOMPARE(s_->app().run_second_copy(output), 0);
        QVERIFY2(output.find("Tavaro is already running; its settings window has been opened.") !=
                     std::string::npos,
                 output.c_str());
        QVERIFY(s_->app().running());
        QTRY_VERIFY_WITH_TIMEOUT(
            test::xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                           QStringLiteral("--name"), QStringLiteral("^Tavaro Settings$")}),
            10'000);
        // Only one pill: the second copy never built a window.
        QCOMPARE(s_->app().log_lines().at(0).rfind("Tavaro 2.2 started ", 0), std::size_t{0});
        std::size_t starts = 0;
        for (const auto& line : s_->app().log_lines()) {
            starts += line.starts_with("Tavaro 2.2 started ") ? 1 : 0;
        }
        QCOMPARE(starts, std::size_t{1});
    }

    void toggle_ignores_a_second_press_within_the_debounce() {
        s_->server().answer("/stt-en", {200, stt_en_answer("hello there")});
        QVERIFY(s_->start({{"mode_type", "transcribe"}}));
        // Two presses a few milliseconds apart: the second must not stop the
        // recording, or the sentence would fall into a second recording that
        // the last press would not end.
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("F9"), QStringLiteral("F9")}));
        QVERIFY(s_->wait_recording());
        QVERIFY(speak());
        QVERIFY(s_->recording());
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("F9")}));
        QVERIFY2(s_->wait_field(QStringLiteral("hello there ")),
                 qPrintable(s_->target().field_text()));
        expect_one_stt_en_upload();
        QVERIFY(!s_->logged_prefix("Skipped"));
    }

    void a_press_while_the_last_dictation_is_processed_starts_the_next_one() {
        // The first transcript is held back long enough for the second
        // recording to start while the first run still waits for it.
        s_->server().script("/stt-en", {{200, stt_en_answer("first part"), 5000ms},
                                        {200, stt_en_answer("second part")}});
        // Every chunk after the stop: the second recording's seconds of
        // silence would otherwise be a chunk of their own, which this
        // scripted server would answer with words.
        QVERIFY(s_->start({{"mode_type", "transcribe"}, {"incremental_upload", false}}));
        dictate_with_f9();
        QVERIFY(spin_until([&] { return s_->server().count("/stt-en") >= 1; }));
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("F9")}));
        QVERIFY(s_->wait_recording());
        QCOMPARE(s_->server().in_flight(), 1);
        // The first text lands while the second recording runs.
        QVERIFY2(s_->wait_field(QStringLiteral("first part ")),
                 qPrintable(s_->target().field_text()));
        QVERIFY(s_->recording());
        QVERIFY(speak());
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("F9")}));
        QVERIFY2(s_->wait_field(QStringLiteral("first part second part ")),
                 qPrintable(s_->target().field_text()));
        QCOMPARE(s_->server().count("/stt-en"), std::size_t{2});
    }

    void a_click_on_the_pills_cross_ends_the_recording() {
        s_->server().answer("/stt-en", {200, stt_en_answer("never pasted")});
        QVERIFY(s_->start({{"mode_type", "transcribe"}}));
        // The pointer comes to the cross from the desktop, waits where it
        // appears, or comes from the pill opened under it.
        enum class From { desktop, resting, open_pill };
        for (const From from : {From::desktop, From::resting, From::open_pill}) {
            const bool resting = from == From::resting;
            const auto home = test::window_geometry(s_->pill_window());
            QVERIFY(home.has_value());
            // Where the cross will be once the pill has widened into its
            // recording look (centred on its home, 4 px inside the right
            // edge, 1 px above the middle): beside the pill at rest.
            const int x = home->x + home->width / 2 + kPillRecordWidth / 2 - 4 - kCancelSize / 2;
            const int y = home->y + home->height / 2 - 1;
            if (resting) {
                // The pointer waits there before the recording starts.
                QVERIFY(
                    xdotool({QStringLiteral("mousemove"), QString::number(x), QString::number(y)}));
                QTest::qWait(300);
            }
            if (from == From::open_pill) {
                QVERIFY(xdotool({QStringLiteral("mousemove"),
                                 QString::number(home->x + home->width / 2),
                                 QString::number(home->y + home->height / 2)}));
                QVERIFY(spin_until([&] {
                    const auto g = test::window_geometry(s_->pill_window());
                    return g && g->height == kPillExpandedHeight;
                }));
            }
            QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("F9")}));
            QVERIFY2(s_->wait_recording(), s_->app_output().c_str());
            QTest::qWait(300);
            QVERIFY(xdotool({QStringLiteral("mousemove"), QString::number(x), QString::number(y)}));
            QTest::qWait(500);
            QVERIFY(xdotool({QStringLiteral("click"), QStringLiteral("1")}));
            QVERIFY2(spin_until([&] { return !s_->recording(); }, 5'000),
                     qPrintable(QStringLiteral("the recording runs on after the click (case %1)")
                                    .arg(static_cast<int>(from))));
            xdotool({QStringLiteral("mousemove"), QStringLiteral("5"), QStringLiteral("5")});
            QTest::qWait(500);
        }
        QVERIFY(speak());
        QTest::qWait(500);
        QCOMPARE(s_->server().count("/stt-en"), std::size_t{0});
        QCOMPARE(s_->target().field_text(), QString());
    }

    void a_pause_sends_the_first_chunk_while_the_user_still_speaks() {
        s_->server().script(
            "/stt-en", {{200, stt_en_answer("first part")}, {200, stt_en_answer("second part")}});
        QVERIFY(s_->start({{"mode_type", "transcribe"}}));
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("F9")}));
        QVERIFY(s_->wait_recording());
        QVERIFY(speak());
        // A pause once the recording holds 4 s ends the first chunk, and it
        // goes out at once.
        QVERIFY(spin_until([&] { return s_->server().count("/stt-en") >= 1; }));
        QVERIFY(s_->recording());
        QVERIFY(speak());
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("F9")}));
        QVERIFY2(s_->wait_field(QStringLiteral("first part second part ")),
                 qPrintable(s_->target().field_text()));
        const auto requests = s_->server().requests("/stt-en");
        QCOMPARE(requests.size(), std::size_t{2});
        const auto first = wav_info(requests[0].part("file").bytes);
        QVERIFY(first.has_value());
        QVERIFY2(first->seconds >= speech_seconds_ && first->seconds < 25.0,
                 qPrintable(QString::number(first->seconds)));
    }

    void push_to_talk_stops_at_the_release_of_the_main_key_only() {
        s_->server().answer("/stt-en", {200, stt_en_answer("hello there")});
        QVERIFY(s_->start({{"mode_type", "transcribe"},
                           {"mode", "Push-to-Talk"},
                           {"hotkey_keys", {"Key.ctrl_l", "Key.shift_l", "'a'"}}}));
        QVERIFY(xdotool({QStringLiteral("keydown"), QStringLiteral("ctrl"), QStringLiteral("shift"),
                         QStringLiteral("a")}));
        QVERIFY2(s_->wait_recording(), s_->app_output().c_str());
        // Releasing a modifier first: the recording goes on through the
        // whole sentence (the release poll looks every 50 ms).
        QVERIFY(xdotool({QStringLiteral("keyup"), QStringLiteral("shift")}));
        QVERIFY(speak());
        QVERIFY(s_->recording());
        QCOMPARE(s_->server().count("/stt-en"), std::size_t{0});
        // Releasing the main key stops it while Ctrl is still held.
        QVERIFY(xdotool({QStringLiteral("keyup"), QStringLiteral("a")}));
        QVERIFY(spin_until([&] { return s_->server().count("/stt-en") >= 1; }));
        QVERIFY(xdotool({QStringLiteral("keyup"), QStringLiteral("ctrl")}));
        QVERIFY2(s_->wait_field(QStringLiteral("hello there ")),
                 qPrintable(s_->target().field_text()));
        expect_one_stt_en_upload();
    }

    void a_hotkey_held_by_another_client_is_logged_and_starts_nothing() {
        // This test process holds F9 before the app starts.
        auto os = platform::create_platform();
        auto holder = os->open_hotkey_connection();
        constexpr unsigned kModNorepeat = 0x4000;
        constexpr unsigned kVkF9 = 120;
        QVERIFY(holder->register_hotkey(1, kModNorepeat, kVkF9));
        s_->server().answer("/stt-en", {200, stt_en_answer("hello there")});
        QVERIFY(s_->start({{"mode_type", "transcribe"}}));
        QVERIFY(spin_until([&] {
            return s_->logged(
                "RegisterHotKey failed \u2014 hotkey may already be taken by another "
                "app");
        }));
        // The user is told which key, and the pill then settles back.
        QVERIFY(spin_until([&] { return s_->logged("Notice: F9 is taken by another app"); }));
        QVERIFY(spin_until([&] { return s_->pill_width() == kPillBaseWidth; }));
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
        QVERIFY(!s_->recording());
        QCOMPARE(s_->server().count("/stt-en"), std::size_t{0});
    }

    void a_hotkey_captured_from_the_settings_window_works_at_once() {
        s_->server().answer("/stt-en", {200, stt_en_answer("hello there")});
        QVERIFY(s_->start({{"mode_type", "transcribe"}}));

        // The pointer on the pill opens its controls upwards; Settings is the
        // third button under the header.
        auto pill = test::window_geometry(s_->pill_window());
        QVERIFY(pill.has_value());
        QVERIFY(xdotool({QStringLiteral("mousemove"), QString::number(pill->x + pill->width / 2),
                         QString::number(pill->y + pill->height / 2)}));
        QVERIFY(spin_until([&] {
            pill = test::window_geometry(s_->pill_window());
            return pill && pill->height == kPillExpandedHeight;
        }));
        QVERIFY(test::click_in_window(*pill, pill->width / 2, kSettingsButtonY));
        QString window;
        QVERIFY(spin_until([&] {
            window = test::find_window(s_->app().pid(), QStringLiteral("^Tavaro Settings$"));
            return !window.isEmpty();
        }));
        const auto settings = test::window_geometry(window);
        QVERIFY(settings.has_value());
        QVERIFY(test::click_in_window(*settings, kChangeButton.x(), kChangeButton.y()));
        // Change closes the window and starts the capture.
        QVERIFY(spin_until([&] {
            return test::find_window(s_->app().pid(), QStringLiteral("^Tavaro Settings$"))
                .isEmpty();
        }));
        QVERIFY(xdotool({QStringLiteral("keydown"), QStringLiteral("ctrl"), QStringLiteral("shift"),
                         QStringLiteral("a")}));
        QTest::qWait(300);
        QVERIFY(xdotool({QStringLiteral("keyup"), QStringLiteral("a"), QStringLiteral("shift"),
                         QStringLiteral("ctrl")}));
        QVERIFY(spin_until([&] {
            const auto stored = nlohmann::json::parse(test::read_file(s_->settings_path()), nullptr,
                                                      false)["hotkey_keys"];
            return stored.is_array() && stored.size() == 3;
        }));
        const auto stored =
            nlohmann::json::parse(test::read_file(s_->settings_path()))["hotkey_keys"];
        for (const char* key : {"'a'", "Key.shift_l", "Key.ctrl_l"}) {
            QVERIFY2(std::find(stored.begin(), stored.end(), key) != stored.end(),
                     stored.dump().c_str());
        }

        // The new combination works without a restart; F9 no longer does.
        QVERIFY(xdotool({QStringLiteral("mousemove"), QStringLiteral("10"), QStringLiteral("10")}));
        // The capture folds the pill 300 ms after it ends.
        QVERIFY(spin_until([&] {
            const auto g = test::window_geometry(s_->pill_window());
            return g && g->height == kPillBaseHeight;
        }));
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+a")}));
        QVERIFY2(s_->wait_recording(), s_->app_output().c_str());
        QVERIFY(speak());
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+a")}));
        QVERIFY2(s_->wait_field(QStringLiteral("hello there ")),
                 qPrintable(s_->target().field_text()));
        expect_one_stt_en_upload();
        // The listener swaps the grabs in one step, so with the new
        // combination registered F9 is released.
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("F9")}));
        QTest::qWait(500);
        QVERIFY(!s_->recording());
    }

    void transform_pastes_the_polished_text() {
        const std::string said =
            "so basically i wanted to tell you that the meeting moved to friday";
        s_->server().answer("/stt-en", {200, stt_en_answer(said)});
        s_->server().answer(
            "/chat-en",
            {200, chat_answer("I wanted to tell you that the meeting moved to Friday.")});
        QVERIFY(s_->start({{"mode_type", "clean"}}));
        dictate_with_f9();
        QVERIFY2(s_->wait_field(
                     QStringLiteral("I wanted to tell you that the meeting moved to Friday. ")),
                 qPrintable(s_->target().field_text()));
        expect_one_stt_en_upload();
        const auto chats = s_->server().requests("/chat-en");
        QCOMPARE(chats.size(), std::size_t{1});
        QVERIFY(chats[0].json.dump().find(said) != std::string::npos);
        QVERIFY(s_->logged_prefix("LLM [clean] STT: '"));
    }

    void translate_pastes_the_smoothed_translation() {
        s_->server().answer("/stt", {200, stt_answer("he said he will come tomorrow")});
        s_->server().answer("/chat-en", {200, chat_answer("He said he will come tomorrow.")});
        QVERIFY(s_->start({{"mode_type", "translate"}}));
        dictate_with_f9();
        QVERIFY2(s_->wait_field(QStringLiteral("He said he will come tomorrow. ")),
                 qPrintable(s_->target().field_text()));
        QCOMPARE(s_->server().count("/stt-en"), std::size_t{0});
        const auto stt = s_->server().requests("/stt");
        QCOMPARE(stt.size(), std::size_t{1});
        QCOMPARE(stt[0].fields.at("mode"), std::string("translate"));
        const auto wav = wav_info(stt[0].part("file").bytes);
        QVERIFY(wav.has_value());
        QCOMPARE(wav->rate, 16000);
        QCOMPARE(s_->server().count("/chat-en"), std::size_t{1});
    }

    void hindi_is_transcribed_again_and_romanized() {
        s_->server().answer("/stt-en", {200, stt_en_answer("namaste duniya", "hindi")});
        s_->server().answer("/stt", {200, stt_answer(kDevanagari)});
        s_->server().answer("/chat-en", {200, chat_answer("namaste duniya")});
        QVERIFY(s_->start({{"mode_type", "transcribe"}}));
        dictate_with_f9();
        QVERIFY2(s_->wait_field(QStringLiteral("namaste duniya ")),
                 qPrintable(s_->target().field_text()));
        expect_one_stt_en_upload();
        const auto stt = s_->server().requests("/stt");
        QCOMPARE(stt.size(), std::size_t{1});
        QCOMPARE(stt[0].fields.at("language_code"), std::string("hi-IN"));
        QVERIFY(s_->logged("Indic language [hindi] \u2014 re-running via Sarvam (hi-IN)"));
        const auto chats = s_->server().requests("/chat-en");
        QCOMPARE(chats.size(), std::size_t{1});
        QCOMPARE(chats[0].json["messages"][1]["content"].get<std::string>(),
                 std::string("<raw_transcript>") + kDevanagari + "</raw_transcript>");
    }
};

QTEST_GUILESS_MAIN(DictationE2ETest)
#include "dictation_e2e_test.moc"
