// Drives the real pill through each of its looks on a live X server and
// writes a PNG of the screen around it for each: scripts/screenshots.
#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QtTest>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>

#include "core/settings_store.h"
#include "platform/platform.h"
#include "support/temp_dir.h"
#include "ui/pill/pill.h"

using namespace tavaro;

namespace {

class Shooter {
  public:
    Shooter(QString dir, pill::Pill& p) : dir_(std::move(dir)), pill_(p) {}

    // `extra` widens the picture beyond the pill (for its tooltip).
    bool shot(const char* name, QMargins extra = {}) {
        // Runs the event loop for a quarter of a second, so pending repaints reach the screen
        // before it is grabbed.
        QTest::qWait(250);
        // Geometry is read after the wait, so the frame follows a pill that has moved or resized.
        // With 12 px on each side, a 78x20 pill gives a 102x44 picture.
        const QRect g = pill_.window().geometry().marginsAdded(QMargins(12, 12, 12, 12) + extra);
        QScreen* screen = QGuiApplication::primaryScreen();
        const QPixmap px = screen->grabWindow(0, g.x(), g.y(), g.width(), g.height());
        const QString file =
            dir_ + QStringLiteral("/") + QString::fromLatin1(name) + QStringLiteral(".png");
        if (!px.save(file)) {
            std::fprintf(stderr, "screenshots: cannot write %s\n", qPrintable(file));
            return false;
        }
        std::printf("%s\n", qPrintable(file));
        return true;
    }

  private:
    QString dir_;
    pill::Pill& pill_;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: pill_screenshots OUTPUT_DIR\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);

    auto os = platform::create_platform();
    test::TempDir dir;
    SettingsStore settings(dir / "settings.json", os->token_protector());
    settings.load_settings();
    // Fixes the starting mode, so the first picture shows Transform whatever the defaults are. Two
    // cycles then show Translate and Transcribe, and a third returns to Transform.
    settings.set("mode_type", "clean");

    std::atomic<bool> recording{false};
    std::atomic<int> frame{0};
    // The hook below captures this by reference, so each later assignment moves the pointer as the
    // pill sees it, without touching the real one.
    QPoint pointer(0, 0);
    pill::PillHooks hooks;
    hooks.is_recording = [&] { return recording.load(); };
    // A voice-like level that rises and falls, so the bars differ between shots.
    hooks.current_volume = [&] {
        const int n = frame.fetch_add(1);
        // Swings between 0.01 and 0.11. A step of 0.6 radians makes one rise and fall last about
        // ten and a half calls.
        return static_cast<float>(0.06 + 0.05 * std::sin(n * 0.6));
    };
    hooks.compositor_running = [&] { return os->compositor_running(); };
    hooks.pointer_position = [&] { return pointer; };
    // Clears the flag and returns its former value in one step, so the result tells whether a
    // recording was running.
    hooks.cancel_recording = [&] { return recording.exchange(false); };
    pill::PillTimings timings;
    // Notices hold still while they are photographed.
    timings.error_flash_ms = 600'000;
    timings.rate_limit_ms = 600'000;
    timings.watchdog_ms = 600'000;

    QWidget window;
    pill::Pill p(window, settings, hooks, timings);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        std::fprintf(stderr, "screenshots: the pill never appeared\n");
        return 1;
    }
    std::printf("compositor: %s\n", p.compositing() ? "yes" : "no");
    Shooter s(out, p);
    // Collects the results instead of stopping, so one failed picture does not prevent the rest,
    // and the exit code is still 1.
    bool ok = true;

    ok &= s.shot("01_ready_transform");
    p.cycle_mode_type();
    ok &= s.shot("02_ready_translate");
    p.cycle_mode_type();
    ok &= s.shot("03_ready_transcribe");
    p.cycle_mode_type();

    recording = true;
    p.set_status(pill::PillStatus::recording);
    p.update_pill_size(pill::PillSize::record);
    ok &= s.shot("04_recording_a");
    QTest::qWait(130);
    ok &= s.shot("05_recording_b");
    p.show_cancel_tooltip();
    // The tooltip opens above and to the right of the cross, so the picture grows by 30 px at the
    // top and 90 px on the right.
    ok &= s.shot("06_recording_cancel_tooltip", QMargins(0, 30, 90, 0));
    p.hide_cancel_tooltip();

    recording = false;
    p.set_status(pill::PillStatus::thinking);
    p.update_pill_size(pill::PillSize::base);
    ok &= s.shot("07_thinking");

    p.expand_ui();
    QTest::qWait(400);
    ok &= s.shot("08_expanded_upward");
    // do_shrink leaves the pill open while the pointer is within the window, so the pointer goes
    // to the far left first.
    pointer = QPoint(5, 5);
    p.do_shrink();
    QTest::qWait(400);
    ok &= s.shot("09_thinking_after_collapse");
    p.set_status(pill::PillStatus::ready);

    // Drag the pill by its middle to the top of the screen.
    const QPoint grab = window.geometry().center();
    p.start_move(grab);
    // Grabbed at its middle, 9 px below its top edge, the pill ends with its top at 25 - 9 = 16.
    // That leaves too little room above for the controls, so they open downward.
    p.do_move(QPoint(grab.x(), 25));
    p.update_pill_size(pill::PillSize::base);
    QTest::qWait(200);
    p.expand_ui();
    QTest::qWait(400);
    ok &= s.shot("10_expanded_downward");
    pointer = QPoint(5, 700);
    p.do_shrink();
    QTest::qWait(400);
    // The centre is taken anew, since the drag starts from where the pill now stands.
    const QPoint back = window.geometry().center();
    p.start_move(back);
    p.do_move(QPoint(back.x(), window.screen()->geometry().height() - 70));
    p.update_pill_size(pill::PillSize::base);

    p.flash_error();
    ok &= s.shot("11_error");
    // The flash would last ten minutes with these timings, so the look is reset by hand before the
    // next notice.
    p.set_status(pill::PillStatus::ready);
    p.flash_rate_limit();
    ok &= s.shot("12_polish_limit");
    p.clear_rate_limit();
    p.show_status_text(QStringLiteral("No Mic"), QColor(QStringLiteral("#ff5555")));
    ok &= s.shot("13_no_mic");
    return ok ? 0 : 1;
}
