// The pill's looks, animations, notices and controls, offscreen. Timers run
// for real; the long durations are shortened and every wait is generous.
#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>
#include <algorithm>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/ui_pill_port.h"
#include "core/diagnostic_log.h"
#include "core/settings_store.h"
#include "core/ui_dispatcher.h"
#include "platform/fake/fake_platform.h"
#include "support/temp_dir.h"
#include "ui/common/looks.h"
#include "ui/common/rounded_frame.h"
#include "ui/pill/pill.h"
#include "ui/pill/wave_canvas.h"

using namespace tavaro;
using pill::Pill;

namespace {

QColor hex(const char* s) {
    return QColor(QString::fromLatin1(s));
}

// Reads the colour from the widget's palette. It can only confirm colours the pill sets through
// QPalette::WindowText, so a colour moved into a style sheet would no longer be seen here.
QColor text_color(const QWidget* w) {
    return w->palette().color(QPalette::WindowText);
}

// Turns the recorded geometry_applied signals into plain rectangles in the order they were
// emitted. Comparing the whole list at once pins the number of frames as well as their values, so
// one extra or missing frame fails the test.
std::vector<QRect> spy_rects(const QSignalSpy& spy) {
    std::vector<QRect> out;
    for (const auto& args : spy) {
        out.push_back(args.at(0).toRect());
    }
    return out;
}

// Reads the value from the file on disk, not from the SettingsStore in memory, to prove that a
// change was really saved. A missing key or broken JSON throws instead of returning an empty
// string, and a value that isn't a string throws too.
std::string stored(const std::filesystem::path& file, const char* key) {
    std::ifstream in(file);
    const auto j = nlohmann::json::parse(in);
    return j.at(key).get<std::string>();
}

}  // namespace

// Fixture around one real Pill on a real QWidget. The world outside it (recording state, pointer,
// compositor, chime, telemetry) is replaced by hooks that read and write the plain members below.
// A test steers the pill by changing a member, then calls the pill directly, clicks one of its
// widgets or goes through UiPillPort. Qt Test calls init before and cleanup after each test
// function and each data row, so no state carries over from one to the next.
class PillTest : public QObject {
    Q_OBJECT

  private:
    // The order of these members matters: each later one uses earlier ones. The settings file lies
    // in dir_, and the pill holds on to the window and the settings. Members are destroyed in
    // reverse order, so the pill goes first even if cleanup did not run.
    std::unique_ptr<test::TempDir> dir_;
    platform::FakeTokenProtector tokens_;
    std::unique_ptr<SettingsStore> settings_;
    std::unique_ptr<QWidget> window_;
    std::unique_ptr<Pill> pill_;

    // Inputs of the pill, read through the hooks at the moment it asks. Changing one takes effect
    // at the next question and sends no signal to the pill.
    bool recording_ = false;
    bool binding_ = false;
    bool compositor_ = false;
    QPoint pointer_{0, 0};
    // Outputs of the pill: the counters and the telemetry list record which hooks it called, so a
    // test can check that something happened exactly once or not at all.
    int chimes_ = 0;
    int cancels_ = 0;
    std::vector<std::pair<std::string, std::string>> telemetry_;

    // Builds a fresh pill. init has already made one with default timings, so a test that needs
    // shorter timings, another mode type or a compositor calls this again, and pointers to the old
    // widgets are dead afterwards. The old pill is dropped before its window, and both before the
    // settings they were built with.
    void make(pill::PillTimings timings = {}, const char* mode_type = "clean") {
        pill_.reset();
        window_.reset();
        settings_ = std::make_unique<SettingsStore>(*dir_ / "settings.json", tokens_);
        settings_->load_settings();
        // Set before the Pill is constructed, so that its first look already shows this mode type.
        settings_->set("mode_type", mode_type);
        window_ = std::make_unique<QWidget>();
        pill::PillHooks hooks;
        hooks.is_recording = [this] { return recording_; };
        hooks.current_volume = [] { return 0.0f; };
        hooks.binding_active = [this] { return binding_; };
        hooks.compositor_running = [this] { return compositor_; };
        hooks.pointer_position = [this] { return pointer_; };
        hooks.play_cancel_chime = [this] { ++chimes_; };
        // Imitates the real cancel: it ends the recording and reports whether there was one. The
        // pill uses that answer to decide on the chime, so the old value has to be kept before the
        // flag is cleared.
        hooks.cancel_recording = [this] {
            ++cancels_;
            const bool was = recording_;
            recording_ = false;
            return was;
        };
        hooks.send_telemetry = [this](const std::string& e, const std::string& d) {
            telemetry_.emplace_back(e, d);
        };
        pill_ = std::make_unique<Pill>(*window_, *settings_, hooks, timings);
    }

    // Finds a widget by its object name at any depth below the window. A missing name or a wrong
    // type aborts the whole run through qFatal. A QVERIFY would only return from this helper, and
    // the caller would go on with a null pointer.
    template <typename T = QWidget>
    T* child(const char* name) {
        auto* w = window_->findChild<T*>(QString::fromLatin1(name));
        if (w == nullptr) {
            qFatal("no child %s", name);
        }
        return w;
    }
    ui::RoundedFrame* status_frame() { return child<ui::RoundedFrame>("status_frame"); }
    QLabel* label() { return child<QLabel>("status_indicator"); }

    // Brings the pill into the recording state in the order flag, status, size. The flag comes
    // first because the pill asks is_recording for itself, for example when it decides whether it
    // may expand, be dragged or keep the level bars moving. The step to the record size is
    // immediate, so callers need not settle afterwards.
    void start_recording() {
        recording_ = true;
        pill_->set_status(pill::PillStatus::recording);
        pill_->update_pill_size(pill::PillSize::record);
    }

    // Waits for a running animation to end (each frame is 15 ms).
    void settle() { QTRY_VERIFY_WITH_TIMEOUT(!pill_->is_animating(), 10'000); }

  private Q_SLOTS:
    void init() {
        dir_ = std::make_unique<test::TempDir>();
        recording_ = false;
        binding_ = false;
        compositor_ = false;
        pointer_ = QPoint(0, 0);
        chimes_ = 0;
        cancels_ = 0;
        telemetry_.clear();
        make();
    }
    // Tears down in the reverse order of make. The directory goes last, when nothing is left that
    // could still use the settings file.
    void cleanup() {
        pill_.reset();
        window_.reset();
        settings_.reset();
        dir_.reset();
    }

    void builds_the_named_widgets_at_home() {
        for (const char* name : {"status_frame", "status_indicator", "wave_canvas", "cancel_btn",
                                 "controls_frame", "header_frame", "info_label", "mode_btn",
                                 "mode_type_btn", "settings_btn", "quit_btn"}) {
            QVERIFY2(window_->findChild<QWidget*>(QString::fromLatin1(name)) != nullptr, name);
        }
        const QSize screen = window_->screen()->geometry().size();
        // Home is centred at the bottom: 39 is half the base width of 78, and the top edge lies 80
        // px above the bottom of the screen.
        QCOMPARE(pill_->x_pos(), screen.width() / 2 - 39);
        QCOMPARE(pill_->y_pos(), screen.height() - 80);
        QCOMPARE(window_->geometry(), QRect(pill_->x_pos(), pill_->y_pos(), 78, 20));
        QVERIFY(window_->windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(window_->windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY(window_->windowFlags() & Qt::WindowDoesNotAcceptFocus);
        QCOMPARE(window_->windowOpacity(), 0.8);
        // The window has not been shown, so isVisible would be false for every child. isVisibleTo
        // asks whether the child would appear if the window were shown, which is why it is used
        // throughout these tests.
        QVERIFY(!child("controls_frame")->isVisibleTo(window_.get()));
        QVERIFY(!child("cancel_btn")->isVisibleTo(window_.get()));
        QCOMPARE(child<QLabel>("info_label")->text(), QStringLiteral("F9"));
        QCOMPARE(text_color(child("info_label")), hex("#666666"));
        QCOMPARE(child<QPushButton>("mode_btn")->text(), QStringLiteral("Mode: Toggle"));
        QCOMPARE(child<QPushButton>("mode_type_btn")->text(), QStringLiteral("Transform"));
        QCOMPARE(child("mode_type_btn")->property("color").toString(), QStringLiteral("#1a7a1a"));
        QCOMPARE(child("settings_btn")->property("hover_color").toString(),
                 QStringLiteral("#5a4080"));
        QCOMPARE(child("quit_btn")->property("color").toString(), QStringLiteral("#6a2222"));
        QCOMPARE(status_frame()->border(), hex("#1a7a1a"));
    }

    // Qt Test pairs this function with shows_each_look by the _data suffix. The values in a row
    // are matched to the columns by position, so a new column has to be added at the same place in
    // all rows and fetched below.
    void shows_each_look_data() {
        QTest::addColumn<pill::PillStatus>("state");
        QTest::addColumn<QString>("background");
        QTest::addColumn<QString>("border");
        QTest::addColumn<QString>("canvas_bg");
        QTest::addColumn<bool>("canvas_visible");
        QTest::addColumn<bool>("cancel_visible");
        QTest::addColumn<bool>("label_visible");
        QTest::addColumn<QString>("label_color");
        QTest::addColumn<bool>("phrase");
        // Each row starts from the recording look, with the canvas showing.
        QTest::newRow("recording") << pill::PillStatus::recording << "#252525"
                                   << "#ff5555"
                                   << "#252525" << true << true << false << "#707070" << false;
        // The canvas colour stays at the recording value #252525 because thinking hides the canvas
        // and leaves its background alone.
        QTest::newRow("thinking") << pill::PillStatus::thinking << "#22aa22"
                                  << "#55ff55"
                                  << "#252525" << false << false << true << "#ffffff" << true;
        // The border is the purple of the transcribe mode type that the test selects, not the
        // green of the default one. Ready takes its border from the mode type, while recording and
        // thinking have fixed colours. The canvas stays visible here because ready doesn't hide
        // what recording had shown.
        QTest::newRow("ready") << pill::PillStatus::ready << "#151515"
                               << "#5a2d82"
                               << "#151515" << true << false << true << "#707070" << false;
    }
    void shows_each_look() {
        QFETCH(pill::PillStatus, state);
        QFETCH(QString, background);
        QFETCH(QString, border);
        QFETCH(QString, canvas_bg);
        QFETCH(bool, canvas_visible);
        QFETCH(bool, cancel_visible);
        QFETCH(bool, label_visible);
        QFETCH(QString, label_color);
        QFETCH(bool, phrase);
        make({}, "transcribe");
        // Armed before any status is set, so the last check shows which status disarms the
        // watchdog: ready does, while recording and thinking leave it running.
        pill_->start_watchdog();
        start_recording();
        pill_->set_status(state);

        auto* canvas = child<pill::WaveCanvas>("wave_canvas");
        QCOMPARE(status_frame()->background(), QColor(background));
        QCOMPARE(status_frame()->border(), QColor(border));
        QCOMPARE(canvas->background(), QColor(canvas_bg));
        QCOMPARE(canvas->isVisibleTo(window_.get()), canvas_visible);
        QCOMPARE(child("cancel_btn")->isVisibleTo(window_.get()), cancel_visible);
        QCOMPARE(label()->isVisibleTo(window_.get()), label_visible);
        if (label_visible) {
            QCOMPARE(text_color(label()), QColor(label_color));
            QCOMPARE(label()->alignment(), Qt::AlignCenter);
        }
        // The phrase is one of a list and the test can't know which, so any member of
        // kThinkingPhrases will do. In the other rows the label has to be empty, even where it is
        // visible.
        if (phrase) {
            const QString text = label()->text();
            QVERIFY(std::any_of(pill::kThinkingPhrases.begin(), pill::kThinkingPhrases.end(),
                                [&](std::string_view p) { return text == ui::qstr(p); }));
        } else {
            QCOMPARE(label()->text(), QString());
        }
        QCOMPARE(pill_->watchdog_armed(), state != pill::PillStatus::ready);
    }

    void record_and_return_to_base_animate_the_width() {
        QSignalSpy spy(pill_.get(), &Pill::geometry_applied);
        start_recording();
        const int x = pill_->x_pos();
        const int y = pill_->y_pos();
        // Growing to the record size takes a single step, hence one rectangle. The 32 extra pixels
        // are split evenly, so the left edge moves by (110 - 78) / 2 = 16 and the pill keeps its
        // centre.
        QCOMPARE(spy_rects(spy), std::vector<QRect>{QRect(x - 16, y, 110, 20)});
        // The canvas is centred in the 110 x 20 pill: (110 - 56) / 2 = 27 and (20 - 14) / 2 = 3.
        QCOMPARE(child("wave_canvas")->geometry(), QRect(27, 3, 56, 14));
        QCOMPARE(child("cancel_btn")->geometry(), QRect(110 - 18, 2, 14, 14));
        spy.clear();

        recording_ = false;
        pill_->set_status(pill::PillStatus::thinking);
        pill_->update_pill_size(pill::PillSize::base);
        settle();
        // Nine frames of a cubic ease-out in eight steps: frame i has the width 78 + 32 * (1 -
        // i/8)^3, cut to a whole number. For i = 1 that is 78 + 21.4, so 99; for i = 4 it is 78 +
        // 4 = 82. The last three frames all round down to 78 and are still emitted.
        const std::vector<int> widths{110, 99, 91, 85, 82, 79, 78, 78, 78};
        std::vector<QRect> expected;
        for (int w : widths) {
            // Integer division, as the pill's own rounding has to match to the pixel: at width 99
            // the left edge is x - 21 / 2 = x - 10.
            expected.emplace_back(x - (w - 78) / 2, y, w, 20);
        }
        // After the last frame the pill applies its exact home geometry once more, which adds a
        // tenth rectangle.
        expected.emplace_back(x, y, 78, 20);
        QCOMPARE(spy_rects(spy), expected);
        QVERIFY(!child("wave_canvas")->isVisibleTo(window_.get()));
        QVERIFY(label()->isVisibleTo(window_.get()));
    }

    void expands_and_collapses_in_eleven_frames_data() {
        QTest::addColumn<bool>("near_top");
        QTest::newRow("upward at home") << false;
        QTest::newRow("downward near the top") << true;
    }
    void expands_and_collapses_in_eleven_frames() {
        QFETCH(bool, near_top);
        // The grab offset is zero here, yet the pointer's y of 139 gives a home y of 129: the home
        // is taken as 10 px above the pointer, half the pill's height. update_pill_size then
        // brings the window to that home. It has no width to animate, otherwise expand_ui below
        // would be refused.
        if (near_top) {
            pill_->start_move(window_->geometry().topLeft());
            pill_->do_move(QPoint(300, 139));  // y_pos 129: the top would be 9 px down
            pill_->update_pill_size(pill::PillSize::base);
            QCOMPARE(pill_->y_pos(), 129);
        }
        const int x = pill_->x_pos();
        const int y = pill_->y_pos();
        QSignalSpy spy(pill_.get(), &Pill::geometry_applied);
        pill_->expand_ui();
        // The controls replace the status frame as soon as the expansion starts, before the first
        // frame has run, so this is checked ahead of settle.
        QVERIFY(child("controls_frame")->isVisibleTo(window_.get()));
        QVERIFY(!status_frame()->isVisibleTo(window_.get()));
        settle();
        QVERIFY(pill_->is_expanded());
        QCOMPARE(pill_->expand_downward(), near_top);

        // Builds the expected rectangles from heights alone. Going down, the top edge stays at y.
        // Going up, the bottom edge stays put, so the top rises by the height gained: at 59 it
        // lies at y - 39, at the full 166 at y - 146.
        auto frames = [&](const std::vector<int>& heights) {
            std::vector<QRect> out;
            for (int h : heights) {
                out.emplace_back(x, near_top ? y : y - (h - 20), 78, h);
            }
            return out;
        };
        // Ten steps of a cubic ease-out from 20 to 166, cut to whole pixels: frame i is 20 + 146 *
        // (1 - (1 - i/10)^3). For i = 1 that is 20 + 39.6, so 59; for i = 5 it is 20 + 127.75, so
        // 147.
        QCOMPARE(spy_rects(spy), frames({20, 59, 91, 115, 134, 147, 156, 162, 164, 165, 166}));
        spy.clear();

        // The pointer has to be well outside the expanded window, or the shrink would find it
        // inside and leave the pill open.
        pointer_ = QPoint(x + 200, y - 300);
        pill_->shrink_ui();
        // Waits for is_expanded and not for the end of the animation: shrink_ui only starts the
        // grace period, during which nothing is animating yet, so settle would return at once.
        QTRY_VERIFY_WITH_TIMEOUT(!pill_->is_expanded(), 10'000);
        // The same curve from 166 down to 20. The values are not the expansion list reversed,
        // because the easing again starts fast: the first step already drops to 126. The final
        // rectangle is the home geometry applied once more.
        auto expected = frames({166, 126, 94, 70, 51, 38, 29, 23, 21, 20, 20});
        expected.emplace_back(x, y, 78, 20);
        QCOMPARE(spy_rects(spy), expected);
        QVERIFY(status_frame()->isVisibleTo(window_.get()));
        QVERIFY(!child("controls_frame")->isVisibleTo(window_.get()));
    }

    void refuses_to_expand_while_recording_animating_or_after_cancel() {
        start_recording();
        pill_->expand_ui();
        QVERIFY(!pill_->is_expanded() && !pill_->is_animating());

        // Ending the recording and going back to base starts the width animation. An expand_ui
        // during it is dropped, not queued, which is why the pill is still closed after settle.
        recording_ = false;
        pill_->update_pill_size(pill::PillSize::base);
        QVERIFY(pill_->is_animating());
        pill_->expand_ui();
        settle();
        QVERIFY(!pill_->is_expanded());

        start_recording();
        // The click runs the whole cancel path: the hook reports a running recording, so the chime
        // plays, the cross disappears and the border returns to the mode type's colour. The
        // pointer is on the pill at that moment, so expansion stays blocked until the pointer has
        // left once.
        child<QPushButton>("cancel_btn")->click();
        QCOMPARE(cancels_, 1);
        QCOMPARE(chimes_, 1);
        QVERIFY(!recording_);
        QVERIFY(!child("cancel_btn")->isVisibleTo(window_.get()));
        QCOMPARE(status_frame()->border(), hex("#1a7a1a"));
        // Waits out the return to base width first. Otherwise the refusal that follows could come
        // from the running animation and would prove nothing about the block after a cancel.
        settle();
        pill_->expand_ui();
        QVERIFY(!pill_->is_animating() && !pill_->is_expanded());
        // Leaving once lifts the block.
        pill_->shrink_ui();
        QVERIFY(!pill_->require_mouse_exit_after_cancel());
        pill_->expand_ui();
        settle();
        QVERIFY(pill_->is_expanded());
    }

    // With recording_ false the cancel hook returns false. The pill still calls it once, but skips
    // the chime and only goes back to ready, which also disarms the watchdog.
    void cancel_without_recording_only_returns_to_ready() {
        pill_->set_status(pill::PillStatus::thinking);
        pill_->start_watchdog();
        pill_->cancel_dictation();
        QCOMPARE(cancels_, 1);
        QCOMPARE(chimes_, 0);
        QCOMPARE(status_frame()->background(), hex("#151515"));
        QVERIFY(!pill_->watchdog_armed());
    }

    void leaving_during_the_expansion_keeps_it_expanded() {
        // Outside the pill on purpose: if a shrink were scheduled after all, the pointer could not
        // keep the pill open and the check after the wait would fail.
        pointer_ = QPoint(-500, -500);
        pill_->expand_ui();
        pill_->shrink_ui();
        // A leave during the expansion is ignored, not remembered. The wait of 900 ms gives a
        // wrongly started grace period time to run out.
        QVERIFY(!pill_->shrink_pending());
        settle();
        QTest::qWait(900);
        QVERIFY(pill_->is_expanded());
    }

    void leaving_and_returning_within_the_grace_keeps_it_expanded() {
        pointer_ = QPoint(-500, -500);
        pill_->expand_ui();
        settle();
        pill_->shrink_ui();
        QVERIFY(pill_->shrink_pending());
        // Entering again while the pill is open doesn't start a new expansion; it only calls off
        // the pending shrink.
        pill_->expand_ui();
        QVERIFY(!pill_->shrink_pending());
        QTest::qWait(900);
        QVERIFY(pill_->is_expanded());
    }

    void stays_open_while_the_pointer_is_inside_or_a_capture_runs() {
        pill_->expand_ui();
        settle();
        const QRect g = window_->geometry();
        pointer_ = QPoint(g.x() + g.width(), g.y() + g.height());  // the edge counts as inside
        // do_shrink is what the grace period leads to. Calling it directly skips the wait and
        // tests its conditions one at a time: pointer inside, then a key capture running, then
        // neither, when it finally collapses.
        pill_->do_shrink();
        QVERIFY(pill_->is_expanded() && !pill_->is_animating());
        pointer_ = QPoint(g.x() - 1, g.y());
        binding_ = true;
        pill_->do_shrink();
        QVERIFY(pill_->is_expanded() && !pill_->is_animating());
        binding_ = false;
        pill_->do_shrink();
        settle();
        QVERIFY(!pill_->is_expanded());
    }

    void recording_while_expanded_collapses_to_the_recording_look() {
        pill_->expand_ui();
        settle();
        // No settle follows: recording must collapse the controls and take the 110 px shape at
        // once, with no animation and no grace period.
        start_recording();
        QVERIFY(!pill_->is_expanded());
        QVERIFY(status_frame()->isVisibleTo(window_.get()));
        QVERIFY(!child("controls_frame")->isVisibleTo(window_.get()));
        QCOMPARE(window_->geometry(), QRect(pill_->x_pos() - 16, pill_->y_pos(), 110, 20));
    }

    // Two rounds with a 150 ms watchdog. In the first, ready arrives in time and a wait of four
    // times the limit must stay without telemetry. In the second, nothing stops it, so it shows
    // the error look, reports once and falls back to ready by itself.
    void watchdog_fires_once_unless_ready_comes_first() {
        pill::PillTimings t;
        t.watchdog_ms = 150;
        t.error_flash_ms = 300;
        make(t);
        set_log_file(*dir_ / "streaming.log");
        QSignalSpy status(pill_.get(), &Pill::status_changed);

        pill_->set_status(pill::PillStatus::thinking);
        pill_->start_watchdog();
        pill_->set_status(pill::PillStatus::ready);
        QTest::qWait(600);
        QVERIFY(telemetry_.empty());

        pill_->set_status(pill::PillStatus::thinking);
        pill_->start_watchdog();
        QTRY_COMPARE_WITH_TIMEOUT(label()->text(), QStringLiteral("Error"), 10'000);
        QCOMPARE(status_frame()->background(), hex("#3a1a1a"));
        QCOMPARE(status_frame()->border(), hex("#ff3333"));
        QCOMPARE(text_color(label()), hex("#ff6666"));
        QCOMPARE(telemetry_.size(), std::size_t{1});
        QCOMPARE(telemetry_[0].first, std::string("watchdog_timeout"));
        QCOMPARE(telemetry_[0].second, std::string());
        QTRY_COMPARE_WITH_TIMEOUT(status_frame()->background(), hex("#151515"), 10'000);
        // Long enough for a watchdog that re-armed itself to fire again, which would add a second
        // telemetry entry and a second log line.
        QTest::qWait(600);
        QCOMPARE(telemetry_.size(), std::size_t{1});
        // Points logging away from the temporary directory before the file is read and the
        // directory is removed. The log file is set globally, so later tests would otherwise
        // inherit it.
        set_log_file({});

        std::ifstream in(*dir_ / "streaming.log");
        std::string line;
        int lines = 0;
        while (std::getline(in, line)) {
            // The message has a fixed 45s in its text, whatever watchdog_ms says, so it reads the
            // same in this test with its 150 ms.
            QVERIFY(line.find("Watchdog: pipeline timed out after 45s \u2014 forcing reset") !=
                    std::string::npos);
            ++lines;
        }
        QCOMPARE(lines, 1);
    }

    void rate_limit_notice_shows_once_and_returns_to_ready_once() {
        pill::PillTimings t;
        t.rate_limit_ms = 300;
        make(t);
        UiDispatcher dispatcher;
        UiPillPort port(dispatcher, *pill_);
        pill_->set_status(pill::PillStatus::thinking);
        // Created after the switch to thinking, so that change isn't counted and the final count
        // covers only the return to ready.
        QSignalSpy status(pill_.get(), &Pill::status_changed);
        // The port is called from another thread, as a pipeline would do. The calls only hand work
        // to the UI thread and return, since join blocks that thread here; nothing reaches the
        // pill until the QTRY below runs the event loop.
        std::thread worker([&] {
            port.flash_rate_limit();
            port.flash_rate_limit();
            port.flash_rate_limit();
            port.set_ready();  // the run's own return waits for the notice
        });
        worker.join();
        QTRY_VERIFY_WITH_TIMEOUT(pill_->rate_limit_active(), 10'000);
        QCOMPARE(label()->text(), QStringLiteral("Polish limit"));
        QCOMPARE(text_color(label()), hex("#ffaa00"));
        // The notice changes only the label. The background stays at the thinking green, because
        // ready is held back until the notice ends.
        QCOMPARE(status_frame()->background(), hex("#22aa22"));
        QTRY_VERIFY_WITH_TIMEOUT(!pill_->rate_limit_active(), 10'000);
        QTest::qWait(600);
        // Three flashes and one set_ready lead to a single status change. The repeated flashes are
        // dropped while the first is showing, and the explicit return is merged with the one that
        // ends the notice.
        QCOMPARE(status.count(), 1);
        QCOMPARE(status.at(0).at(0).value<pill::PillStatus>(), pill::PillStatus::ready);
        QCOMPARE(label()->text(), QString());
    }

    void error_flashes_are_not_guarded() {
        pill::PillTimings t;
        t.error_flash_ms = 200;
        make(t);
        UiDispatcher dispatcher;
        UiPillPort port(dispatcher, *pill_);
        QSignalSpy status(pill_.get(), &Pill::status_changed);
        port.flash_error();
        port.flash_error();
        QTRY_COMPARE_WITH_TIMEOUT(label()->text(), QStringLiteral("Error"), 10'000);
        // Unlike the rate limit notice, each flash brings its own return to ready, so two flashes
        // give two status changes even though they overlap.
        QTRY_COMPARE_WITH_TIMEOUT(status.count(), 2, 10'000);
    }

    void a_notice_widens_the_pill_outlasts_the_return_to_ready_and_then_settles() {
        pill::PillTimings t;
        t.notice_ms = 300;
        make(t);
        UiDispatcher dispatcher;
        UiPillPort port(dispatcher, *pill_);
        const QRect home = window_->geometry();
        port.show_notice(pipeline::Notice::speech_saved);
        port.set_ready();  // the run's own return to ready comes right after
        QTRY_COMPARE_WITH_TIMEOUT(label()->text(),
                                  QStringLiteral("Saved \u2014 retry from History"), 10'000);
        QVERIFY(pill_->notice_active());
        QVERIFY(window_->width() > home.width());
        // The pill widens to both sides, so its centre stays where it was although the width
        // depends on the text.
        QCOMPARE(window_->geometry().center().x(), home.center().x());
        QCOMPARE(status_frame()->border(), hex("#e0a020"));
        // Lets the event loop run on, so that the queued set_ready has surely been handled before
        // the text is checked again. The wait stays well below the 300 ms of the notice.
        QTest::qWait(50);
        QCOMPARE(label()->text(), QStringLiteral("Saved \u2014 retry from History"));
        QTRY_VERIFY_WITH_TIMEOUT(!pill_->notice_active(), 10'000);
        // The way back to base width may be animated, so the geometry is awaited and not compared
        // at once.
        QTRY_COMPARE_WITH_TIMEOUT(window_->geometry(), home, 10'000);
        QCOMPARE(label()->text(), QString());
    }

    void each_notice_says_what_became_of_the_dictation() {
        using pipeline::Notice;
        // No text provider is set on the port in this test, so signed_out shows its default
        // wording. The next test covers the texts that depend on the session.
        const std::pair<Notice, QString> cases[] = {
            {Notice::speech_saved, QStringLiteral("Saved \u2014 retry from History")},
            {Notice::speech_failed, QStringLiteral("Speech service failed")},
            {Notice::translate_unavailable, QStringLiteral("Translate needs a speech service")},
            {Notice::nothing_heard, QStringLiteral("Didn't catch that")},
            {Notice::paste_failed, QStringLiteral("Copied \u2014 press Ctrl+V")},
            {Notice::signed_out, QStringLiteral("Signed out \u2014 sign in again")},
            {Notice::too_long_to_paste, QStringLiteral("Too long \u2014 see History")},
        };
        pill::PillTimings t;
        t.notice_ms = 100;
        make(t);
        UiDispatcher dispatcher;
        UiPillPort port(dispatcher, *pill_);
        for (const auto& [notice, text] : cases) {
            port.show_notice(notice);
            QTRY_COMPARE_WITH_TIMEOUT(label()->text(), text, 10'000);
            // Each notice has to be gone before the next is sent, so that every text is seen on
            // its own.
            QTRY_VERIFY_WITH_TIMEOUT(!pill_->notice_active(), 10'000);
        }
    }

    void a_missing_session_is_named_as_it_is() {
        struct Case {
            const char* access;
            bool local;
            QString text;
        };
        // Never signed in or signed out on purpose; a lapsed session; the
        // local account, whose renewal failed because its server is down.
        const Case cases[] = {
            {"", false, QStringLiteral("Sign in to dictate")},
            {"acc-0", false, QStringLiteral("Signed out \u2014 sign in again")},
            {"acc-0", true, QStringLiteral("Local server not answering")},
        };
        pill::PillTimings t;
        t.notice_ms = 100;
        make(t);
        UiDispatcher dispatcher;
        UiPillPort port(dispatcher, *pill_);
        bool local = false;
        // The callback is asked when a notice is shown, not when it is installed. It captures
        // local by reference, so each case below can change the account kind and the token without
        // setting the callback again.
        port.set_signed_out_text([&] { return signed_out_notice_text(*settings_, local); });
        for (const Case& c : cases) {
            settings_->set("auth_token", std::string(c.access));
            local = c.local;
            port.show_notice(pipeline::Notice::signed_out);
            QTRY_COMPARE_WITH_TIMEOUT(label()->text(), c.text, 10'000);
            QTRY_VERIFY_WITH_TIMEOUT(!pill_->notice_active(), 10'000);
        }
    }

    // Ready and error can arrive from an earlier dictation while a new one is already recording.
    // The error may show for its 200 ms, but what the pill returns to depends on is_recording, so
    // the recording look comes back with its cross and level bars.
    void a_late_end_of_an_earlier_dictation_keeps_the_recording_look() {
        pill::PillTimings t;
        t.error_flash_ms = 200;
        make(t);
        UiDispatcher dispatcher;
        UiPillPort port(dispatcher, *pill_);
        start_recording();
        port.set_ready();
        port.flash_error();
        QTRY_COMPARE_WITH_TIMEOUT(label()->text(), QStringLiteral("Error"), 10'000);
        QTRY_COMPARE_WITH_TIMEOUT(status_frame()->border(), hex("#ff5555"), 10'000);
        QCOMPARE(status_frame()->background(), hex("#252525"));
        QVERIFY(child("cancel_btn")->isVisibleTo(window_.get()));
        QVERIFY(child("wave_canvas")->isVisibleTo(window_.get()));
        QVERIFY(!label()->isVisibleTo(window_.get()));
    }

    void cycles_and_toggles_saving_after_each_click() {
        const auto file = *dir_ / "settings.json";
        auto* type_btn = child<QPushButton>("mode_type_btn");
        auto* mode_btn = child<QPushButton>("mode_btn");
        struct Step {
            const char* value;
            const char* label;
            const char* color;
            const char* hover;
        };
        // The order of the cycle starting from clean, the value set by make. Three clicks lead
        // back to the start. The stored value and the caption differ for the last one: clean is
        // shown as Transform.
        const Step steps[] = {{"translate", "Translate", "#1a4a7a", "#2266bb"},
                              {"transcribe", "Transcribe", "#5a2d82", "#6d3a9e"},
                              {"clean", "Transform", "#1a7a1a", "#22aa22"}};
        for (const Step& s : steps) {
            type_btn->click();
            // Read straight after the click, without running the event loop, so the save has to be
            // finished when the click handler returns.
            QCOMPARE(stored(file, "mode_type"), std::string(s.value));
            QCOMPARE(type_btn->text(), QString::fromLatin1(s.label));
            QCOMPARE(type_btn->property("color").toString(), QString::fromLatin1(s.color));
            QCOMPARE(type_btn->property("hover_color").toString(), QString::fromLatin1(s.hover));
            QCOMPARE(status_frame()->border(), hex(s.color));
        }
        mode_btn->click();
        QCOMPARE(mode_btn->text(), QStringLiteral("Mode: PTT"));
        // The button shows the short PTT, while the file holds the full value Push-to-Talk.
        QCOMPARE(stored(file, "mode"), std::string("Push-to-Talk"));
        mode_btn->click();
        QCOMPARE(mode_btn->text(), QStringLiteral("Mode: Toggle"));
        QCOMPARE(stored(file, "mode"), std::string("Toggle"));
    }

    void unknown_mode_type_looks_like_transform() {
        make({}, "shout");
        auto* type_btn = child<QPushButton>("mode_type_btn");
        QCOMPARE(type_btn->text(), QStringLiteral("Transform"));
        QCOMPARE(type_btn->property("color").toString(), QStringLiteral("#1a7a1a"));
        QCOMPARE(status_frame()->border(), hex("#1a7a1a"));
        // An unknown value counts as clean for the cycle too, so the next step is translate.
        type_btn->click();
        QCOMPARE(settings_->get_string("mode_type"), std::string("translate"));
    }

    void cycling_keeps_the_red_border_but_replaces_the_green_one() {
        // Walks through the border rules from clean: while recording, the step to translate leaves
        // the red border alone; while thinking, the step to transcribe replaces the green border
        // with purple; ready then keeps that purple.
        start_recording();
        pill_->cycle_mode_type();
        QCOMPARE(status_frame()->border(), hex("#ff5555"));
        recording_ = false;
        pill_->set_status(pill::PillStatus::thinking);
        pill_->cycle_mode_type();
        QCOMPARE(status_frame()->border(), hex("#5a2d82"));
        pill_->set_status(pill::PillStatus::ready);
        QCOMPARE(status_frame()->border(), hex("#5a2d82"));
    }

    void drag_clamps_the_home_to_the_screen() {
        const QSize screen = window_->screen()->geometry().size();
        const QPoint start = window_->geometry().topLeft() + QPoint(30, 5);
        pill_->start_move(start);
        // Grabbed 30 px right of and 5 px below the corner. The window keeps this offset, so it
        // goes to -40 - 30 = -70 and to the screen height + 100 - 5. The home is limited to 0 on
        // the left and to 70 px above the bottom edge.
        pill_->do_move(QPoint(-40, screen.height() + 100));
        QCOMPARE(pill_->x_pos(), 0);
        QCOMPARE(pill_->y_pos(), screen.height() - 70);
        // The window follows the pointer off the screen; the home does not.
        QCOMPARE(window_->pos(), QPoint(-70, screen.height() + 95));
        pill_->do_move(QPoint(screen.width() + 50, -30));
        QCOMPARE(pill_->x_pos(), screen.width() - 78);
        QCOMPARE(pill_->y_pos(), 0);
        // Dropping the pill off the screen is undone by the next size update, which places the
        // window at the limited home again.
        pill_->update_pill_size(pill::PillSize::base);
        QCOMPARE(window_->geometry(), QRect(screen.width() - 78, 0, 78, 20));
    }

    void drag_by_the_label_moves_the_pill_except_while_recording() {
        // Sends the event straight to the widget, so no real pointer or shown window is needed. A
        // move event carries NoButton as its cause, and the held button only in the buttons mask,
        // as Qt itself reports it.
        auto send = [&](QWidget* w, QEvent::Type type, QPoint global, Qt::MouseButtons buttons) {
            const QPointF local = w->mapFromGlobal(QPointF(global));
            QMouseEvent e(type, local, QPointF(global),
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                          Qt::NoModifier);
            QApplication::sendEvent(w, &e);
        };
        // Grabbed at the centre of the 78 x 20 pill, so moving to (200, 150) puts the corner at
        // (200 - 39, 150 - 10) = (161, 140).
        const QPoint start = window_->geometry().topLeft() + QPoint(39, 10);
        send(label(), QEvent::MouseButtonPress, start, Qt::LeftButton);
        send(label(), QEvent::MouseMove, QPoint(200, 150), Qt::LeftButton);
        QCOMPARE(window_->geometry(), QRect(161, 140, 78, 20));
        QCOMPARE(pill_->x_pos(), 161);
        QCOMPARE(pill_->y_pos(), 140);

        start_recording();
        const QRect before = window_->geometry();
        send(label(), QEvent::MouseButtonPress, before.center(), Qt::LeftButton);
        send(label(), QEvent::MouseMove, QPoint(400, 300), Qt::LeftButton);
        // The same drag again by direct calls: the refusal while recording sits in the pill's drag
        // methods too, not just in the label's event handling.
        pill_->start_move(before.center());
        pill_->do_move(QPoint(400, 300));
        QCOMPARE(window_->geometry(), before);
        QCOMPARE(pill_->x_pos(), 161);
    }

    void level_bars_ripple_in_silence_and_cap_when_loud() {
        pill::PillTimings t;
        t.wave_frame_ms = 5;
        make(t);
        float volume = 0.0f;
        pill_->hooks().current_volume = [&] { return volume; };
        auto* canvas = child<pill::WaveCanvas>("wave_canvas");
        start_recording();
        const double phase0 = pill_->wave_phase();
        // In silence the phase still advances, so the bars ripple between 2 and 4 px instead of
        // standing still. Waiting for 2.0 lets several frames pass before the heights are checked.
        QTRY_VERIFY_WITH_TIMEOUT(pill_->wave_phase() > phase0 + 2.0, 10'000);
        for (double h : canvas->bar_heights()) {
            QVERIFY(h >= 2.0 && h <= 4.0);
        }
        volume = 1.0f;
        QTRY_VERIFY_WITH_TIMEOUT(pill_->smooth_volume() > 9.9, 10'000);
        // Every frame stays at or under the cap, and the centre bars reach it.
        bool over_cap = false;
        // QTRY calls this lambda again and again until it returns true. On the way over_cap
        // remembers any height above 12, even if a later poll looks fine. The exact comparison
        // with 12.0 works because the heights are cut off at that value.
        auto at_cap = [&] {
            double highest = 0;
            for (double h : canvas->bar_heights()) {
                over_cap = over_cap || h > 12.0;
                highest = std::max(highest, h);
            }
            return highest == 12.0;
        };
        QTRY_VERIFY_WITH_TIMEOUT(at_cap(), 10'000);
        QVERIFY(!over_cap);
        recording_ = false;
        // Time for a frame already under way to finish. At 5 ms per frame, the 100 ms after it
        // would show clearly if the animation were still running.
        QTest::qWait(50);
        const double stopped = pill_->wave_phase();
        QTest::qWait(100);
        QCOMPARE(pill_->wave_phase(), stopped);
        QCOMPARE(pill::wave_bar_color(0).name(), QStringLiteral("#c84646"));
        QCOMPARE(pill::wave_bar_color(3).name(), QStringLiteral("#f95757"));
        QCOMPARE(pill::wave_bar_color(4).name(), QStringLiteral("#ff5959"));
    }

    // With no audio blocks arriving, the bars stay at their minimum of 2 px and the phase stands
    // still, even though the volume hook reports full level. That sets a dead input apart from
    // silence, where the bars ripple. make leaves audio_arriving unset, and the bars then move as
    // usual.
    void level_bars_stand_flat_while_no_audio_arrives() {
        pill::PillTimings t;
        t.wave_frame_ms = 5;
        make(t);
        bool arriving = false;
        pill_->hooks().current_volume = [] { return 1.0f; };
        pill_->hooks().audio_arriving = [&] { return arriving; };
        auto* canvas = child<pill::WaveCanvas>("wave_canvas");
        start_recording();
        QTest::qWait(50);
        const double phase = pill_->wave_phase();
        for (double h : canvas->bar_heights()) {
            QCOMPARE(h, 2.0);
        }
        QTest::qWait(50);
        QCOMPARE(pill_->wave_phase(), phase);
        // Blocks again: the bars move and rise with the level.
        arriving = true;
        QTRY_VERIFY_WITH_TIMEOUT(pill_->smooth_volume() > 9.9, 10'000);
        QVERIFY(pill_->wave_phase() > phase);
    }

    void cancel_tooltip_opens_above_the_cross() {
        window_->show();
        start_recording();
        auto* cross = child<QPushButton>("cancel_btn");
        // A made-up enter event stands in for the pointer, so the tooltip has to open directly in
        // the handler, without a delay.
        QEvent enter(QEvent::Enter);
        QApplication::sendEvent(cross, &enter);
        QWidget* tip = pill_->cancel_tooltip();
        QVERIFY(tip != nullptr);
        QCOMPARE(qobject_cast<QLabel*>(tip)->text(), QStringLiteral("Cancel dictation"));
        const QPoint at = cross->mapToGlobal(QPoint(0, 0));
        QCOMPARE(tip->pos(), QPoint(at.x() + 10, at.y() - 28));
        recording_ = false;
        // Leaving the recording look hides the cross, and the tooltip has to go with it: a hidden
        // button can't be relied on to report that the pointer left.
        pill_->set_status(pill::PillStatus::thinking);
        QVERIFY(pill_->cancel_tooltip() == nullptr);
    }

    void corners_are_cut_by_alpha_or_by_a_mask_data() {
        QTest::addColumn<bool>("compositor");
        QTest::newRow("compositor: per-pixel alpha") << true;
        QTest::newRow("no compositor: window mask") << false;
    }
    void corners_are_cut_by_alpha_or_by_a_mask() {
        QFETCH(bool, compositor);
        // Set before make, so that the new pill is built with this answer. The pill from init was
        // built without a compositor.
        compositor_ = compositor;
        make();
        QCOMPARE(pill_->compositing(), compositor);
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
        const QImage img = window_->grab().toImage();
        QCOMPARE(img.pixelColor(39, 10), hex("#151515"));
        if (compositor) {
            // With a compositor the corner pixel is fully transparent and no mask is set; the
            // rounding comes from alpha alone.
            QCOMPARE(qAlpha(img.pixel(0, 0)), 0);
            QVERIFY(window_->mask().isEmpty());
        } else {
            // Filled edge to edge, so the mask alone decides what shows.
            QCOMPARE(qAlpha(img.pixel(0, 0)), 255);
            const QRegion mask = window_->mask();
            // Two opposite corners of the 78 x 20 window are cut off, while the middle of the top
            // edge and of the left edge remain. The mask therefore rounds the corners without
            // shaving the sides.
            QVERIFY(!mask.contains(QPoint(0, 0)));
            QVERIFY(!mask.contains(QPoint(77, 19)));
            QVERIFY(mask.contains(QPoint(39, 0)));
            QVERIFY(mask.contains(QPoint(0, 10)));
        }
    }
};

QTEST_MAIN(PillTest)
#include "pill_test.moc"
