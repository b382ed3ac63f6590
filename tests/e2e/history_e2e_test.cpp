// Dictations that do not land where they should, through the real binaries:
// tavaro-server with its offline speech engine, the tavaro app with the
// user signed in, the virtual microphone and the X server of scripts/test.
// Each case waits for what the user would see: the notice (the log keeps
// what the pill said), the text in a target application or on the
// clipboard, the entry in the History window's database.
#include <QtTest>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "history/history_store.h"
#include "platform/target_process.h"
#include "server/server_process.h"
#include "support/temp_dir.h"

using namespace tavaro;
using test::spin_until;
using test::xdotool;

namespace {

constexpr char kEmail[] = "history.user@example.in";
constexpr char kPassword[] = "correct horse battery";
constexpr char kAnonKey[] = "tavaro-local-development-anon-key";
// The middle of the expanded pill's History button, from its top: the
// 30 px header, then 26 px per button, History the fourth.
constexpr int kHistoryButtonY = 121;

bool key(const QString& keys) {
    return xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), keys});
}

QString clipboard() {
    return test::run(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"),
                                               QStringLiteral("clipboard")});
}

}  // namespace

class HistoryE2ETest final : public QObject {
    Q_OBJECT

  private:
    test::TempDir dir_;
    std::string data_;
    std::string speech_;
    int port_ = 0;
    std::unique_ptr<test::ServerProcess> server_;
    nlohmann::json session_;

    // The embedded default, with its own Whisper model, unless `model` is
    // "none": English by pocketsphinx alone, nothing behind /stt.
    void start_server(const std::string& model = test::kTestSpeechModel) {
        std::vector<std::string> args{"--data", data_};
        if (model == "none") {
            args.insert(args.end(), {"--speech-model", "none"});
        } else {
            const auto with_model = test::whisper_model_args();
            args.insert(args.end(), with_model.begin(), with_model.end());
        }
        if (port_ != 0) {
            // The same address as before, as a restarted service has.
            args.insert(args.end(), {"--listen", "127.0.0.1:" + std::to_string(port_)});
        }
        server_ = std::make_unique<test::ServerProcess>(args);
        port_ = server_->port();
    }

    // Starts the app signed in, with `extra` settings, and waits for its
    // first keep-alive ping: by then the hotkey is registered.
    bool start_app(test::AppProcess& app, const nlohmann::json& extra) {
        nlohmann::json settings = {
            {"onboarding_completed", true},
            {"auth_token", session_["access_token"]},
            {"refresh_token", session_["refresh_token"]},
            {"token_expires_at", static_cast<std::int64_t>(std::time(nullptr)) + 3000},
            {"user_email", kEmail},
            {"mode_type", "transcribe"},
        };
        if (extra.is_object()) {
            settings.update(extra);
        }
        test::write_file(app.settings_path(), settings.dump());
        if (!app.start(server_->url(), kAnonKey)) {
            return false;
        }
        return server_->wait_for_log("GET /health 200") || spin_until([&] {
                   return server_->log().find("GET /health 200") != std::string::npos;
               });
    }

    static bool dictate(test::AppProcess& app) {
        // The pill maps a moment after the app's first ping.
        QString pill;
        if (!spin_until([&] {
                pill = test::find_window(app.pid(), QStringLiteral("^Tavaro$"));
                return !pill.isEmpty();
            })) {
            return false;
        }
        const auto recording = [&] {
            const auto g = test::window_geometry(pill);
            return g && g->width > 78;
        };
        // Plain XTEST keys: --clearmodifiers asks for the focused window,
        // which fails while the window manager names one that is gone.
        const auto f9 = [] { return xdotool({QStringLiteral("key"), QStringLiteral("F9")}); };
        if (!f9() || !spin_until(recording)) {
            return false;
        }
        const bool spoken = test::speak_into_microphone(speech_path());
        return f9() && spoken;
    }

    static std::string& speech_path() {
        static std::string path;
        return path;
    }

    static std::vector<history::HistoryEntry> entries(const test::AppProcess& app) {
        try {
            return history::HistoryStore(app.data_dir() / "history.sqlite3").list();
        } catch (const std::exception&) {
            return {};
        }
    }

    static std::string log_of(const test::AppProcess& app) {
        std::string out =
            app.output() + "pill window: " +
            test::find_window(app.pid(), QStringLiteral("^Tavaro$")).toStdString() + "\nfocus: " +
            test::run(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")}).toStdString() +
            "\n";
        for (const auto& line : app.log_lines()) {
            out += line + "\n";
        }
        return out;
    }

    static bool told(const test::AppProcess& app, const std::string& notice) {
        return spin_until([&] { return app.logged("Notice: " + notice); }, 60'000);
    }

  private Q_SLOTS:
    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("PULSE_SERVER")) {
            QSKIP("needs the X server and the virtual microphone of scripts/test");
        }
        data_ = (dir_ / "server").string();
        speech_path() = (dir_ / "speech.wav").string();
        QVERIFY(test::write_speech(
            speech_path(), QStringLiteral("please call me tomorrow morning about the budget"),
            {QStringLiteral("-s"), QStringLiteral("130")}));
        start_server();
        const auto added = test::run_server_command({"--data", data_, "user", "add", kEmail},
                                                    std::string(kPassword) + "\n");
        QVERIFY2(added.status == 0, (added.out + added.err).c_str());
        auto client = server_->client();
        const auto res = client.Post(
            "/auth/v1/token?grant_type=password", {{"apikey", kAnonKey}},
            nlohmann::json{{"email", kEmail}, {"password", kPassword}}.dump(), "application/json");
        QVERIFY2(res && res->status == 200, test::describe(res).c_str());
        session_ = nlohmann::json::parse(res->body);
    }

    void cleanup() {
        // A failed case must not leave keys held for the next one.
        xdotool({QStringLiteral("keyup"), QStringLiteral("F9"), QStringLiteral("alt"),
                 QStringLiteral("shift"), QStringLiteral("ctrl")});
        if (!server_) {
            start_server();
        }
    }

    void a_dictation_while_the_server_is_down_is_kept_and_transcribed_again() {
        test::AppProcess app;
        QVERIFY(start_app(app, {}));
        test::TargetProcess target(QStringLiteral("Notes"));
        QVERIFY(target.wait_ready());
        server_->stop();
        server_.reset();

        QVERIFY2(dictate(app), log_of(app).c_str());
        QVERIFY2(told(app, "Saved \u2014 retry from History"), app.output().c_str());
        QVERIFY(spin_until([&] { return entries(app).size() == 1; }));
        auto saved = entries(app).at(0);
        QCOMPARE(saved.outcome, std::string("speech failed"));
        QVERIFY2(saved.error.find("onnect") != std::string::npos, saved.error.c_str());
        QVERIFY(!saved.audio_path.empty());
        const auto wav = test::wav_info(test::read_file(saved.audio_path));
        QVERIFY(wav.has_value());
        QCOMPARE(wav->rate, 16000);
        QCOMPARE(wav->channels, 1);
        QVERIFY(wav->seconds > 1.0);
        QCOMPARE(target.field_text(), QString());

        // The service comes back; the user retries from the History window,
        // opened from the pill's controls.
        start_server();
        const QString pill = test::find_window(app.pid(), QStringLiteral("^Tavaro$"));
        auto g = test::window_geometry(pill);
        QVERIFY(g.has_value());
        QVERIFY(xdotool({QStringLiteral("mousemove"), QString::number(g->x + g->width / 2),
                         QString::number(g->y + g->height / 2)}));
        QVERIFY(spin_until([&] {
            g = test::window_geometry(pill);
            return g && g->height == 166;
        }));
        QVERIFY(test::click_in_window(*g, g->width / 2, kHistoryButtonY));
        QVERIFY(spin_until([&] {
            return !test::find_window(app.pid(), QStringLiteral("^Tavaro History$")).isEmpty();
        }));
        QVERIFY(xdotool({QStringLiteral("mousemove"), QStringLiteral("5"), QStringLiteral("5")}));
        QTest::qWait(300);  // the window manager hands the new window the focus
        QVERIFY(key(QStringLiteral("alt+t")));

        // The window steps aside and the text lands where the user was.
        QVERIFY2(server_->wait_for_log("POST /stt-en 200") || spin_until([&] {
                     return server_->log().find("POST /stt-en 200") != std::string::npos;
                 }),
                 app.output().c_str());
        QVERIFY2(spin_until([&] { return target.field_text().endsWith(QLatin1Char(' ')); }, 60'000),
                 app.output().c_str());
        QVERIFY(spin_until([&] { return entries(app).at(0).outcome == "pasted"; }));
        const auto done = entries(app).at(0);
        QCOMPARE(done.id, saved.id);
        QVERIFY(!done.final_text.empty());
        QCOMPARE(target.field_text(), QString::fromStdString(done.final_text + " "));
        QCOMPARE(done.error, std::string());
        QVERIFY(test::find_window(app.pid(), QStringLiteral("^Tavaro History$")).isEmpty());
    }

    void translate_on_a_server_without_its_speech_service_is_left_before_the_user_speaks() {
        // A companion server without its speech model has nothing behind
        // /stt: the app learns it at start, moves off Translate and says
        // why, so the first dictation lands instead of failing after the
        // user spoke. (A server that cannot say what it serves still gets
        // its 501 turned into "Translate needs a speech service", which the
        // pipeline's own tests cover.)
        server_.reset();
        start_server("none");
        const auto restore = qScopeGuard([this] {
            server_.reset();
            start_server();
        });
        test::AppProcess app;
        QVERIFY(start_app(app, {{"mode_type", "translate"}}));
        QVERIFY2(spin_until([&] { return app.logged_prefix("Notice: Translate is not available"); },
                            60'000),
                 app.output().c_str());
        test::TargetProcess target(QStringLiteral("Notes"));
        QVERIFY(target.wait_ready());
        QVERIFY2(dictate(app), log_of(app).c_str());
        QVERIFY(spin_until([&] { return entries(app).size() == 1; }, 60'000));
        QVERIFY(spin_until([&] { return target.field_text().endsWith(QLatin1Char(' ')); }));
        const auto e = entries(app).at(0);
        QCOMPARE(e.outcome, std::string("pasted"));
        QVERIFY(e.output_mode != "translate");
        QVERIFY(server_->log().find("POST /stt ") == std::string::npos);
    }

    void a_real_xterm_gets_the_text() {
        test::AppProcess app;
        QVERIFY(start_app(app, {}));
        const auto out = dir_ / "xterm.out";
        QProcess xterm;
        xterm.start(QStringLiteral("xterm"),
                    {QStringLiteral("-title"), QStringLiteral("Terminal"), QStringLiteral("-e"),
                     QStringLiteral("sh"), QStringLiteral("-c"),
                     // Raw mode hands every pasted byte to cat at once.
                     QStringLiteral("stty raw -echo; exec cat > '%1'")
                         .arg(QString::fromStdString(out.string()))});
        QVERIFY(xterm.waitForStarted());
        QString window;
        QVERIFY(spin_until([&] {
            window = test::find_window(xterm.processId(), QStringLiteral("^Terminal$"));
            return !window.isEmpty();
        }));
        QVERIFY(xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window}));

        QVERIFY2(dictate(app), log_of(app).c_str());
        QVERIFY(spin_until([&] { return !entries(app).empty(); }, 60'000));
        QVERIFY(spin_until([&] { return test::read_file(out).ends_with(' '); }, 30'000));
        const auto e = entries(app).at(0);
        QCOMPARE(e.outcome, std::string("pasted"));
        QCOMPARE(test::read_file(out), e.final_text + " ");
        QVERIFY2(e.target_process.ends_with("/xterm"), e.target_process.c_str());
        xterm.kill();
        xterm.waitForFinished();
    }

    void with_no_focused_window_the_text_stays_on_the_clipboard() {
        test::AppProcess app;
        QVERIFY(start_app(app, {}));
        // Nothing but the pill, which never takes the focus (the window
        // manager may still name the last window, long gone).
        QVERIFY2(dictate(app), log_of(app).c_str());
        QVERIFY2(told(app, "Copied \u2014 press Ctrl+V"), app.output().c_str());
        QVERIFY(spin_until([&] { return !entries(app).empty(); }));
        const auto e = entries(app).at(0);
        QCOMPARE(e.outcome, std::string("paste failed"));
        QCOMPARE(e.error, std::string("no window has the keyboard focus"));
        QVERIFY(!e.final_text.empty());
        QCOMPARE(clipboard(), QString::fromStdString(e.final_text + " "));
        QVERIFY(app.logged("Paste error (non-translate path): no window has the keyboard focus"));
    }

    void the_clipboard_comes_back_only_when_asked() {
        for (const bool restore : {false, true}) {
            const std::string before =
                restore ? "copied before, restored" : "copied before, replaced";
            test::AppProcess app;
            QVERIFY(start_app(app, {{"restore_clipboard", restore}}));
            test::TargetProcess target(QStringLiteral("Notes"));
            QVERIFY(target.wait_ready());
            // xclip stays in the background as the clipboard's owner.
            QProcess copy;
            copy.start(QStringLiteral("xclip"),
                       {QStringLiteral("-selection"), QStringLiteral("clipboard")});
            QVERIFY(copy.waitForStarted());
            copy.write(before.c_str());
            copy.closeWriteChannel();
            QVERIFY(copy.waitForFinished());
            QVERIFY(spin_until([&] { return clipboard() == QString::fromStdString(before); }));

            QVERIFY2(dictate(app), log_of(app).c_str());
            QVERIFY2(
                spin_until([&] { return target.field_text().endsWith(QLatin1Char(' ')); }, 60'000),
                app.output().c_str());
            const QString pasted = target.field_text();
            if (restore) {
                QVERIFY2(spin_until([&] { return clipboard() == QString::fromStdString(before); }),
                         qPrintable(clipboard()));
            } else {
                QCOMPARE(clipboard(), pasted);
            }
        }
    }

    void history_off_keeps_nothing() {
        test::AppProcess app;
        QVERIFY(start_app(app, {{"history_enabled", false}}));
        test::TargetProcess target(QStringLiteral("Notes"));
        QVERIFY(target.wait_ready());
        QVERIFY2(dictate(app), log_of(app).c_str());
        QVERIFY2(spin_until([&] { return target.field_text().endsWith(QLatin1Char(' ')); }, 60'000),
                 app.output().c_str());
        // The write would come right after the paste; a later dictation's
        // notice shows the writer has passed it.
        server_->stop();
        server_.reset();
        QVERIFY2(dictate(app), log_of(app).c_str());
        QVERIFY(told(app, "Speech service failed"));
        QVERIFY(entries(app).empty());
        QVERIFY(std::filesystem::is_empty(app.data_dir() / "history_audio"));
    }
};

QTEST_GUILESS_MAIN(HistoryE2ETest)
#include "history_e2e_test.moc"
