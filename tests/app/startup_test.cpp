// The deferred start-up decisions of the application object, observed
// through its subsystem entry points with the fake platform.
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QtTest>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/history_links.h"
#include "app/tavaro_app.h"
#include "core/settings_store.h"
#include "history/dictation_history.h"
#include "hotkey/binding_capture.h"
#include "pipeline/dictation_record.h"
#include "platform/fake/fake_platform.h"
#include "support/qtest_json.h"
#include "support/temp_dir.h"
#include "textfix/corrections_store.h"

using namespace tavaro;

namespace {

// Starts an application object whose subsystem entry points note their name and time, mostly
// instead of acting, and compares which calls came, in what order and how early. Every test gets a
// new data directory, and the settings file written there before the start decides between the
// wizard, the sign-in dialog and the plain checks. The deferred steps run from timers, so tests
// keep the event loop turning while they wait. The quit test instead runs the plain application in
// a child process and reads the files it left behind.
struct Call {
    std::string name;
    qint64 at_ms;
};

class RecordingApp final : public TavaroApp {
  public:
    using TavaroApp::TavaroApp;

    std::vector<Call> calls;
    bool settings_file_existed_at_hotkey_start = false;
    // Must be started before start(), because the first calls are recorded from there and
    // elapsed() means nothing on a timer that was never started.
    QElapsedTimer clock;

    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& c : calls) {
            out.push_back(c.name);
        }
        return out;
    }
    // Gives the time of the first call of that name, or -1 if there was none. Zero is a valid
    // time, so "it happened" is tested with >= 0.
    qint64 at(const std::string& name) const {
        for (const auto& c : calls) {
            if (c.name == name) {
                return c.at_ms;
            }
        }
        return -1;
    }

    // The arguments become part of the name: a forced start from "startup" is noted as
    // "start_onboarding(forced,startup)", an unforced one as "start_onboarding(,startup)". The
    // real wizard opens only if real_wizard is set, and after the call has been noted.
    void start_onboarding(bool forced, const std::string& source) override {
        record("start_onboarding(" + std::string(forced ? "forced" : "") + "," + source + ")");
        if (real_wizard) {
            TavaroApp::start_onboarding(forced, source);
        }
    }
    // These strings are what at() and the expected lists compare with, and not all begin with an
    // underscore. A name spelled differently in a test reads as a call that never came.
    void show_reauth_dialog() override { record("_show_reauth_dialog"); }
    void show_mic_permission_dialog() override { record("_show_mic_permission_dialog"); }
    void show_audio_error_dialog() override { record("show_audio_error_dialog"); }
    void start_keepalive() override { record("_start_keepalive"); }
    void check_for_update() override { record("_check_for_update"); }
    // Looks at the disk at the very moment the listener would start. The base method is not
    // called, so no real listener runs.
    void start_hotkey_thread() override {
        settings_file_existed_at_hotkey_start = std::filesystem::exists(paths().settings_path);
        record("_start_hotkey_thread");
    }
    void init_audio_stream() override { record("init_audio_stream"); }
    bool has_audio_error() const override { return audio_error; }

    // Read afresh at each has_audio_error() call, so a test may set it after start_app() as long
    // as the deferred checks have not run yet.
    bool audio_error = false;
    bool real_wizard = false;

  private:
    void record(std::string name) { calls.push_back({std::move(name), clock.elapsed()}); }
};

}  // namespace

class StartupTest : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<test::TempDir> dir_;
    // One fake serves all tests, unlike the directory. What a test changes on it, such as a denied
    // microphone or a held key, stays until it is set back.
    platform::FakePlatform platform_;

    // Worked out on each call, since init() gives every test another directory.
    DataPaths paths() const { return DataPaths::in(dir_->path()); }

    void write_settings(const std::string& json) { test::write_file(paths().settings_path, json); }

    // real_wizard and the clock are set between construction and start(), so that they are in
    // place for the first recorded call. The later start-up steps are still pending when this
    // returns.
    std::unique_ptr<RecordingApp> start_app(bool real_wizard = false) {
        auto app = std::make_unique<RecordingApp>(AppConfig{}, paths(), platform_);
        app->real_wizard = real_wizard;
        app->clock.start();
        app->start();
        return app;
    }

  private Q_SLOTS:
    void init() {
        dir_ = std::make_unique<test::TempDir>();
        // A denial left over from an earlier test would otherwise hold back the checks in this
        // one.
        platform_.mic_denied = false;
    }

    void first_start_opens_only_the_wizard() {
        auto app = start_app();
        QTRY_VERIFY_WITH_TIMEOUT(app->at("start_onboarding(forced,startup)") >= 0, 10'000);
        // Long enough for a stray check to show up: the latest one in a normal start is due 800 ms
        // after it, and the wizard itself has already taken about 300 ms.
        QTest::qWait(1'200);
        const std::vector<std::string> expected{"_start_hotkey_thread", "init_audio_stream",
                                                "start_onboarding(forced,startup)"};
        QCOMPARE(app->names(), expected);
        // The wizard is due 300 ms after the start; 10 ms are allowed for timer inaccuracy.
        QVERIFY(app->at("start_onboarding(forced,startup)") >= 290);
    }

    void fresh_install_opens_the_wizard_and_its_close_runs_the_checks() {
        auto app = start_app(true);
        app->audio_error = true;
        QTRY_VERIFY_WITH_TIMEOUT(app->is_onboarding_active(), 10'000);
        // The wizard is a window of its own, so it is looked up by object name among the top-level
        // windows. A hidden one does not count.
        QWidget* wizard = nullptr;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->objectName() == QStringLiteral("onboarding_window") && top->isVisible()) {
                wizard = top;
            }
        }
        QVERIFY(wizard != nullptr);
        QCOMPARE(wizard->windowTitle(), QStringLiteral("Tavaro \u2014 Setup"));
        // Nothing else of the start-up runs while it is open.
        QTest::qWait(800);
        const std::vector<std::string> expected{"_start_hotkey_thread", "init_audio_stream",
                                                "start_onboarding(forced,startup)"};
        QCOMPARE(app->names(), expected);

        // Dismissed from its title bar: the held-back checks run, the
        // microphone error dialog included, and the next start opens it again.
        wizard->close();
        // Checked without waiting: the wizard has to count as closed as soon as close() returns,
        // while the checks follow through the event loop.
        QVERIFY(!app->is_onboarding_active());
        QTRY_VERIFY_WITH_TIMEOUT(app->at("_check_for_update") >= 0, 10'000);
        QTRY_VERIFY_WITH_TIMEOUT(app->at("show_audio_error_dialog") >= 0, 10'000);
        QVERIFY(app->at("_start_keepalive") >= 0);
        QCOMPARE(app->at("_show_reauth_dialog"), qint64(-1));
        QVERIFY(!app->settings().get_bool("onboarding_completed", false));
    }

    void unreadable_settings_are_set_aside_and_the_wizard_says_so() {
        // The text breaks off inside a string, so it cannot be parsed as JSON.
        write_settings("{\"mode\": \"Push-to-T");
        auto app = start_app(true);
        QTRY_VERIFY_WITH_TIMEOUT(app->is_onboarding_active(), 10'000);
        const auto kept = app->settings().set_aside_path();
        QVERIFY(!kept.empty());
        // The unreadable file is kept byte for byte, so the user can still recover something from
        // it.
        QCOMPARE(test::read_file(kept), std::string("{\"mode\": \"Push-to-T"));
        QLabel* line = nullptr;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->objectName() == QStringLiteral("onboarding_window") && top->isVisible()) {
                // Yields null if the wizard has no such label, which the check after the loop
                // reports.
                line = top->findChild<QLabel*>(QStringLiteral("onboarding_welcome_notice"));
            }
        }
        QVERIFY(line != nullptr);
        // The notice names only the file, without its directory.
        QCOMPARE(
            line->text(),
            QStringLiteral("Your settings could not be read and were reset; the old file is ") +
                QString::fromStdString(kept.filename().string()));
        QVERIFY(line->isVisible());
    }

    void closing_the_wizard_from_its_title_bar_keeps_the_app_running() {
        auto app = start_app(true);
        QTRY_VERIFY_WITH_TIMEOUT(app->is_onboarding_active(), 10'000);
        // The pill is a tool window, so the wizard is the last window Qt counts.
        QTimer::singleShot(0, app.get(), [] {
            // Runs on the first turn of the event loop inside exec(), because Qt acts on the
            // closing of the last window only while the loop is running.
            for (QWidget* top : QApplication::topLevelWidgets()) {
                if (top->objectName() == QStringLiteral("onboarding_window")) {
                    top->close();
                }
            }
        });
        // The exit code tells the two endings apart. Had closing the wizard ended the application,
        // exec() would have returned 0 before these 600 ms were over; 7 shows that the loop was
        // still running.
        QTimer::singleShot(600, app.get(), [] { QCoreApplication::exit(7); });
        QCOMPARE(QApplication::exec(), 7);
        QVERIFY(!app->is_onboarding_active());
    }

    void signed_out_start_runs_the_checks_then_asks_to_sign_in() {
        // Onboarding is done but there is no auth_token, which makes this a signed-out start.
        write_settings(R"({"onboarding_completed": true})");
        auto app = start_app();
        app->audio_error = true;
        QTRY_VERIFY_WITH_TIMEOUT(app->at("_show_reauth_dialog") >= 0, 10'000);
        QTRY_VERIFY_WITH_TIMEOUT(app->at("show_audio_error_dialog") >= 0, 10'000);
        const qint64 keepalive = app->at("_start_keepalive");
        const qint64 update = app->at("_check_for_update");
        const qint64 reauth = app->at("_show_reauth_dialog");
        // Each bound lies 10 ms below the due time, so 500 becomes 490. There are no upper bounds,
        // since a busy machine can be late but a timer must not be clearly early.
        QVERIFY(keepalive >= 490);  // 300 ms bootstrap + 200 ms
        QVERIFY(update >= keepalive);
        QVERIFY(reauth >= 790);  // 300 ms bootstrap + 500 ms
        // By the same reckoning, 590 stands for 300 ms bootstrap + 300 ms.
        QVERIFY(app->at("show_audio_error_dialog") >= 590);
        // The keep-alive and update check are scheduled before the dialog fires.
        QVERIFY(keepalive <= reauth);
    }

    void signed_in_start_does_not_ask_to_sign_in() {
        write_settings(R"({"onboarding_completed": true, "auth_token": "tok"})");
        auto app = start_app();
        QTRY_VERIFY_WITH_TIMEOUT(app->at("_check_for_update") >= 0, 10'000);
        // The update check comes no sooner than about 500 ms after the start. Another second
        // reaches well past the 800 ms at which the sign-in dialog would have come.
        QTest::qWait(1'000);
        QCOMPARE(app->at("_show_reauth_dialog"), qint64(-1));
        QCOMPARE(app->at("show_audio_error_dialog"), qint64(-1));
    }

    void denied_microphone_shows_only_the_permission_dialog() {
        write_settings(R"({"onboarding_completed": true, "auth_token": "tok"})");
        // Has to be set before the start, while audio_error can follow. With both in force, the
        // permission dialog must be the only one shown.
        platform_.mic_denied = true;
        auto app = start_app();
        app->audio_error = true;
        QTRY_VERIFY_WITH_TIMEOUT(app->at("_show_mic_permission_dialog") >= 0, 10'000);
        QTest::qWait(1'000);
        const std::vector<std::string> expected{"_start_hotkey_thread", "init_audio_stream",
                                                "_show_mic_permission_dialog"};
        QCOMPARE(app->names(), expected);

        // Granting it later lets the held-back checks run.
        platform_.mic_denied = false;
        // The test asks for the checks itself here. They look at the permission again, and the
        // audio error that was held back is now reported too.
        app->run_post_onboarding_checks();
        QTRY_VERIFY_WITH_TIMEOUT(app->at("_check_for_update") >= 0, 10'000);
        QTRY_VERIFY_WITH_TIMEOUT(app->at("show_audio_error_dialog") >= 0, 10'000);
    }

    // Every row is valid JSON, so the file itself loads; only the value is unusable as a hotkey.
    // The last row names a good key but as a bare string instead of a list.
    void invalid_stored_hotkey_is_repaired_before_the_listener_starts_data() {
        QTest::addColumn<QString>("stored");
        QTest::newRow("modifiers only") << R"(["Key.ctrl_l", "Key.shift_r"])";
        QTest::newRow("empty") << "[]";
        QTest::newRow("unknown only") << R"(["Key.caps_lock"])";
        QTest::newRow("not a list") << R"("Key.f9")";
    }
    void invalid_stored_hotkey_is_repaired_before_the_listener_starts() {
        QFETCH(QString, stored);
        // The row is spliced in as raw JSON, not as a quoted string: "empty" gives {"hotkey_keys":
        // [], "extra": 1}.
        write_settings(R"({"hotkey_keys": )" + stored.toStdString() + R"(, "extra": 1})");
        auto app = start_app();
        QVERIFY(app->settings_file_existed_at_hotkey_start);
        // Read from the file and not from the settings object, to show that the repair was saved.
        // The event loop has not run since the start, so the repair must be complete when start()
        // returns.
        const auto file = nlohmann::json::parse(test::read_file(paths().settings_path));
        QCOMPARE(file["hotkey_keys"], nlohmann::json::array({"Key.f9"}));
        // The repair rewrites the file but must keep the entries that it does not concern.
        QCOMPARE(file["extra"], nlohmann::json(1));
    }

    void valid_stored_hotkey_is_left_alone() {
        auto app = start_app();
        // With no settings file the default hotkey applies. It needs no repair, so the start must
        // not write a file either.
        QVERIFY(!std::filesystem::exists(paths().settings_path));
        QCOMPARE(app->settings().get_string_list("hotkey_keys"),
                 std::vector<std::string>{"Key.f9"});
    }

    void a_capture_leaves_the_header_in_x11_gray_and_escape_says_why() {
        auto app = start_app();
        auto* header = app->findChild<QLabel*>(QStringLiteral("info_label"));
        QVERIFY(header != nullptr);
        // Asks the label's palette on each call, so every comparison sees the colour of that
        // moment.
        const auto colour = [header] { return header->palette().color(QPalette::WindowText); };
        app->start_binding();
        QCOMPARE(header->text(), QStringLiteral("Press Keys..."));
        QCOMPARE(colour(), QColor(QStringLiteral("#ffff00")));
        constexpr unsigned kVkF8 = 0x77;
        platform_.set_key_down(kVkF8, true);
        // The release must wait until the capture has noticed the key. If both came between two
        // looks at the keyboard, the press would be missed.
        QTRY_COMPARE(app->binding().bind_max_held().size(), std::size_t{1});
        platform_.set_key_down(kVkF8, false);
        // Letting go ends the capture, and the header then shows the new binding.
        QTRY_COMPARE_WITH_TIMEOUT(header->text(), QStringLiteral("F8"), 5'000);
        // The X11 gray is #bebebe; Qt's own colour name "gray" would give the darker #808080.
        QCOMPARE(colour(), QColor(QStringLiteral("#bebebe")));

        // Escape ends the next capture without a change and says so.
        app->start_binding();
        // 0x1B is the virtual key code of Escape.
        platform_.set_key_down(0x1B, true);
        QTRY_VERIFY_WITH_TIMEOUT(!app->binding().bind_mode, 5'000);
        platform_.set_key_down(0x1B, false);
        // The header returns to the binding from the first capture, so Escape was not taken as a
        // key to bind.
        QTRY_COMPARE(header->text(), QStringLiteral("F8"));
        QCOMPARE(colour(), QColor(QStringLiteral("#bebebe")));
        QLabel* notice = nullptr;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->objectName() == QStringLiteral("pill_notice") && top->isVisible()) {
                notice = qobject_cast<QLabel*>(top);
            }
        }
        QVERIFY(notice != nullptr);
        QCOMPARE(notice->text(), QString::fromLatin1(hotkey::kCaptureEscapedNotice));
        // The first capture stored F8, and the cancelled one left it in place.
        QCOMPARE(app->settings().get_string_list("hotkey_keys"),
                 std::vector<std::string>{"Key.f8"});
        notice->close();
    }

    // Needs a real process end, which a test cannot go through itself. The test program therefore
    // starts itself again with --quit-child and afterwards judges only the files in the shared
    // directory.
    void quit_keeps_the_correction_and_the_history_row_queued_just_before() {
        QProcess child;
        child.start(
            QCoreApplication::applicationFilePath(),
            {QStringLiteral("--quit-child"), QString::fromStdString(dir_->path().string())});
        QVERIFY(child.waitForFinished(30'000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        // A zero exit code alone would not show that the work was queued. The child prints this
        // word after queueing and right before quit_app().
        QVERIFY2(child.readAllStandardOutput().contains("quitting"),
                 "child did not reach quit_app");

        const auto paths = DataPaths::in(dir_->path());
        const auto corrections = nlohmann::json::parse(test::read_file(paths.corrections_path));
        // The empty default turns a missing entry into a failed comparison instead of an
        // exception.
        QCOMPARE(corrections.value("quitbeforesaved", std::string()), std::string("kept"));
        // A new store and a new history object know only what is on disk, so a row still waiting
        // in the child's memory when it ended would be missing here.
        SettingsStore settings(paths.settings_path, platform_.token_protector());
        settings.load_settings();
        history::DictationHistory history(paths.data_dir, settings, [](std::string_view) {});
        const auto entries = history.list();
        // A failed QCOMPARE leaves the function, so entries[0] is reached only when there is
        // exactly one row.
        QCOMPARE(entries.size(), std::size_t{1});
        QCOMPARE(entries[0].final_text, std::string("queued just before quit"));
    }
};

namespace {

// The child of quit_keeps_the_correction_and_the_history_row_queued_just_before:
// starts the app, queues a correction and a finished dictation, and quits
// at once, the way the pill's Quit does; the process then ends by itself.
int quit_child(int argc, char** argv) {
    QApplication qt(argc, argv);
    // Declared before app, which works with it by reference, so it is destroyed after app.
    platform::FakePlatform os;
    TavaroApp app(AppConfig{}, DataPaths::in(argv[2]), os);
    app.start();
    // At 50 ms the 300 ms bootstrap has not come yet, so no wizard opens even though the directory
    // has no settings.
    QTimer::singleShot(50, &app, [&app] {
        app.corrections().save_user_correction("quitbeforesaved", "kept");
        pipeline::DictationRecord record;
        record.started_at = std::chrono::system_clock::now();
        record.duration = std::chrono::milliseconds(1500);
        record.output_mode = "transcribe";
        record.final_text = "queued just before quit";
        record.outcome = pipeline::DictationOutcome::pasted;
        app.history().recorder().record(std::move(record));
        std::puts("quitting");
        // Output to a pipe is buffered. The flush hands the word to the parent before quitting
        // begins.
        std::fflush(stdout);
        app.quit_app();
    });
    // Returns once quit_app() has ended the loop. Its value becomes the exit code, which the
    // parent expects to be 0.
    return QApplication::exec();
}

}  // namespace

int main(int argc, char** argv) {
    // Decided before Qt Test sees the arguments, because it would reject --quit-child as an
    // unknown option. The count makes sure that argv[2], the data directory, is there for
    // quit_child.
    if (argc >= 3 && std::strcmp(argv[1], "--quit-child") == 0) {
        return quit_child(argc, argv);
    }
    QApplication app(argc, argv);
    StartupTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "startup_test.moc"
