// The microphone coming and going under the real tavaro binary: a sound
// server of the test's own whose only source is the virtual microphone, so
// that unloading it leaves nothing to record from. The pill must show its
// "No Mic" look while the microphone is gone and dictation must work again,
// without a restart, once it is back; with the microphone kept ready and the
// system default, and with it opened only while dictating on a picked device.
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QtTest>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "e2e/e2e_support.h"
#include "platform/target_process.h"
#include "support/temp_dir.h"
#include "support/test_http_server.h"

using namespace tavaro;
using test::run;
using test::spin_until;
using test::xdotool;

namespace {

// A PulseAudio server with one null sink, micsink, whose monitor is the
// microphone. A client that plays silence into it keeps it running, so a new
// recording gets its first block at once rather than after the seconds an
// idle null sink takes.
class SoundServer final {
  public:
    SoundServer() : dir_(std::filesystem::path("/tmp") / ("tme." + std::to_string(::getpid()))) {
        std::filesystem::create_directories(dir_);
        std::filesystem::permissions(dir_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
        test::write_file(dir_ / "default.pa",
                         "load-module module-native-protocol-unix auth-anonymous=1 socket=" +
                             (dir_ / "native").string() + "\n");
        address_ = "unix:" + (dir_ / "native").string();
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), QString::fromStdString(dir_.string()));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(dir_.string()));
        daemon_.setProcessEnvironment(env);
        daemon_.start(QStringLiteral("pulseaudio"),
                      {QStringLiteral("-n"), QStringLiteral("-F"),
                       QString::fromStdString((dir_ / "default.pa").string()),
                       QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                       QStringLiteral("--use-pid-file=no"), QStringLiteral("--realtime=no"),
                       QStringLiteral("--high-priority=no"),
                       QStringLiteral("--log-target=file:") +
                           QString::fromStdString((dir_ / "pulse.log").string())});
        // The app, paplay and pactl all find it through this.
        qputenv("PULSE_SERVER", QByteArray::fromStdString(address_));
        ready_ = spin_until([] { return pactl({QStringLiteral("info")}); }, 10'000);
    }
    ~SoundServer() {
        keep_alive_.kill();
        keep_alive_.waitForFinished(5000);
        daemon_.kill();
        daemon_.waitForFinished(5000);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    bool ready() const { return ready_; }

    bool plug_in() {
        bool ok = pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                         QStringLiteral("sink_name=micsink"), QStringLiteral("rate=16000"),
                         QStringLiteral("channels=1")}) &&
                  pactl({QStringLiteral("set-default-source"), QStringLiteral("micsink.monitor")});
        keep_alive_.start(QStringLiteral("pacat"),
                          {QStringLiteral("--playback"), QStringLiteral("--device=micsink"),
                           QStringLiteral("--raw"), QStringLiteral("--format=s16le"),
                           QStringLiteral("--rate=16000"), QStringLiteral("--channels=1"),
                           QStringLiteral("/dev/zero")});
        return ok && keep_alive_.waitForStarted(5000);
    }
    // Unloads the sink and with it the only source: nothing is left to
    // record from.
    bool unplug() {
        const bool ok =
            pactl({QStringLiteral("unload-module"), QStringLiteral("module-null-sink")});
        keep_alive_.kill();
        keep_alive_.waitForFinished(5000);
        return ok;
    }

  private:
    static bool pactl(const QStringList& args) {
        bool ok = false;
        run(QStringLiteral("pactl"), args, &ok);
        return ok;
    }

    std::filesystem::path dir_;
    std::string address_;
    QProcess daemon_;
    QProcess keep_alive_;
    bool ready_ = false;
};

}  // namespace

class MicrophoneE2ETest final : public QObject {
    Q_OBJECT

  private:
    test::TempDir scratch_;
    std::string speech_path_;
    std::unique_ptr<SoundServer> sound_;
    std::unique_ptr<test::TestHttpServer> server_;
    std::unique_ptr<test::TargetProcess> target_;
    std::unique_ptr<test::AppProcess> app_;
    QString pill_;

    bool start_app(const nlohmann::json& extra) {
        nlohmann::json settings = {
            {"onboarding_completed", true},
            {"auth_token", "e2e-access-token"},
            {"refresh_token", "e2e-refresh-token"},
            {"token_expires_at", static_cast<std::int64_t>(std::time(nullptr)) + 3600},
            {"user_email", "tester@example.in"},
            {"mode_type", "transcribe"},
            // micsink is also the only speaker: no chime in the recording.
            {"hotkey_sound_enabled", false},
        };
        settings.update(extra);
        test::write_file(app_->settings_path(), settings.dump());
        target_ = std::make_unique<test::TargetProcess>(QStringLiteral("Notes"));
        if (!target_->wait_ready() || !app_->start(server_->url(), "e2e-anon-key")) {
            return false;
        }
        if (!spin_until([&] { return server_->count("/health") >= 1; }, 30'000)) {
            return false;
        }
        pill_ = test::find_window(app_->pid(), QStringLiteral("^Tavaro$"));
        return !pill_.isEmpty();
    }

    // Whether the pill shows red text: "No Mic" in #ff5555. The ready look
    // has no red at all (its border is the Transcribe purple).
    bool pill_shows_no_mic() {
        QScreen* screen = QGuiApplication::primaryScreen();
        const QImage image = screen->grabWindow(pill_.toULongLong()).toImage();
        int red = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                red += (c.red() > 170 && c.green() < 120 && c.blue() < 120) ? 1 : 0;
            }
        }
        return red >= 8;
    }

    int pill_width() {
        const auto g = test::window_geometry(pill_);
        return g ? g->width : 0;
    }

    // One Toggle dictation; the field then reads `expected`.
    void dictate_and_expect_text(const QString& expected) {
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("F9")}));
        QVERIFY2(spin_until([&] { return pill_width() > 78; }), app_->output().c_str());
        QVERIFY(test::speak_into_microphone(speech_path_));
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("F9")}));
        QVERIFY2(spin_until([&] { return target_->field_text() == expected; }),
                 qPrintable(
                     target_->field_text() + QStringLiteral("\n") +
                     QString::fromStdString(test::read_file(app_->data_dir() / "streaming.log"))));
        QVERIFY(!app_->logged_prefix("Skipped"));
    }

  private Q_SLOTS:
    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("DISPLAY")) {
            QSKIP("needs the X server of scripts/test");
        }
        speech_path_ = (scratch_ / "speech.wav").string();
        QVERIFY2(test::write_speech(speech_path_, QStringLiteral("hello there, how are you")),
                 "espeak-ng could not write the sentence");
    }

    void init() {
        sound_ = std::make_unique<SoundServer>();
        QVERIFY2(sound_->ready(), "pulseaudio did not start");
        QVERIFY(sound_->plug_in());
        server_ = std::make_unique<test::TestHttpServer>();
        server_->answer("/health", {200, "{}"});
        server_->answer("/telemetry", {200, "{}"});
        server_->answer("/stt-en", {200, nlohmann::json{{"transcript", "hello there"},
                                                        {"language", "english"},
                                                        {"no_speech_prob", 0.01}}
                                             .dump()});
        app_ = std::make_unique<test::AppProcess>();
    }

    void cleanup() {
        xdotool({QStringLiteral("keyup"), QStringLiteral("F9")});
        app_.reset();
        target_.reset();
        server_.reset();
        sound_.reset();
    }

    void a_ready_microphone_that_goes_away_comes_back_by_itself() {
        QVERIFY2(start_app(nlohmann::json::object()), app_->output().c_str());
        QVERIFY(spin_until([&] { return !pill_shows_no_mic(); }));

        QVERIFY(sound_->unplug());
        QVERIFY2(spin_until([&] { return app_->logged_prefix("No microphone can be opened"); }),
                 app_->output().c_str());
        QVERIFY(spin_until([&] { return pill_shows_no_mic(); }));

        QVERIFY(sound_->plug_in());
        QVERIFY(spin_until([&] { return app_->logged("Microphone is back"); }));
        QVERIFY(spin_until([&] { return !pill_shows_no_mic(); }));
        dictate_and_expect_text(QStringLiteral("hello there "));
    }

    void a_picked_microphone_opened_only_while_dictating_comes_back_too() {
        QVERIFY2(start_app({{"microphone_mode", "on_demand"},
                            {"microphone", "pulse"},
                            {"microphone_host_api", "ALSA"}}),
                 app_->output().c_str());
        dictate_and_expect_text(QStringLiteral("hello there "));
        QVERIFY(!app_->logged_prefix("Microphone \"pulse\" is not connected"));

        // Closed between dictations, the microphone is missed at the press:
        // the error dialog and the No Mic look, then it is looked for until
        // it is back.
        QVERIFY(sound_->unplug());
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("F9")}));
        QString dialog;
        QVERIFY(spin_until([&] {
            dialog = test::find_window(app_->pid(), QStringLiteral("^Microphone Error$"));
            return !dialog.isEmpty();
        }));
        QVERIFY(xdotool({QStringLiteral("windowclose"), dialog}));
        QVERIFY(spin_until([&] { return pill_shows_no_mic(); }));
        // The dialog took the focus; the text goes to the target again.
        const QString notes = test::find_window(target_->pid(), QStringLiteral("Notes"));
        QVERIFY(!notes.isEmpty());
        QVERIFY(xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), notes}));

        QVERIFY(sound_->plug_in());
        QVERIFY(spin_until([&] { return app_->logged("Microphone is back"); }));
        QVERIFY(spin_until([&] { return !pill_shows_no_mic(); }));
        dictate_and_expect_text(QStringLiteral("hello there hello there "));
    }
};

QTEST_MAIN(MicrophoneE2ETest)
#include "microphone_e2e_test.moc"
