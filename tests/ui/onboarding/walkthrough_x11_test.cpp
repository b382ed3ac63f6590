// The walkthrough's hover substep under the real pointer (scripts/test
// starts Xvfb and openbox): the enter and leave events the X server sends as
// the controls replace the idle pill under the cursor.
#include <QApplication>
#include <QProcess>
#include <QVBoxLayout>
#include <QtTest>
#include <chrono>
#include <string>

#include "support/event_loop.h"
#include "ui/onboarding/pill_walkthrough.h"

using namespace tavaro::onboarding;
using namespace std::chrono_literals;

namespace {

// Blocks until xdotool ends, for at most ten seconds. A timeout, a crash or a non-zero exit code
// gives false, so the QVERIFY around each call stops the test there.
bool move_pointer(QPoint to) {
    QProcess p;
    p.start(QStringLiteral("xdotool"),
            {QStringLiteral("mousemove"), QString::number(to.x()), QString::number(to.y())});
    return p.waitForFinished(10'000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QPoint centre_on_screen(const QWidget* w) {
    return w->mapToGlobal(w->rect().center());
}

}  // namespace

class WalkthroughX11Test : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void the_controls_open_on_touch_stay_over_their_buttons_and_fold_after_leaving() {
        // Parks the pointer outside the window, which is placed at (200, 100), so the later move
        // onto the pill crosses its border and brings an enter event.
        QVERIFY(move_pointer({5, 5}));
        QWidget area;
        area.setWindowTitle(QStringLiteral("walkthrough"));
        area.resize(632, 440);
        area.move(200, 100);
        auto* layout = new QVBoxLayout(&area);
        layout->setContentsMargins(0, 0, 0, 0);
        PillWalkthrough wt(PillWalkthrough::Hooks{[] { return std::string("F9"); }, [] {}});
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        wt.render_substep(&area);

        auto* idle = area.findChild<QWidget*>(QStringLiteral("wt_idle_pill"));
        auto* panel = area.findChild<QWidget*>(QStringLiteral("wt_controls"));
        QVERIFY(idle != nullptr && panel != nullptr);
        QTRY_VERIFY(idle->isVisible() && idle->width() == 78);

        QVERIFY(move_pointer(centre_on_screen(idle)));
        QTRY_VERIFY(panel->isVisible());
        QVERIFY(wt.substep_done());
        // The controls now cover the place where the idle pill was. Waiting here lets events
        // caused by that swap arrive, and none of them may fold the panel again.
        tavaro::test::pump_for(400ms);
        QVERIFY(panel->isVisible());

        auto* mode = area.findChild<QWidget*>(QStringLiteral("wt_mode_btn"));
        // Moving from the middle of the pill to a button stays within the controls, so it must not
        // count as leaving.
        QVERIFY(move_pointer(centre_on_screen(mode)));
        tavaro::test::pump_for(400ms);
        QVERIFY(panel->isVisible());

        // Back in the corner the pointer has left for good: the idle pill returns, the panel hides
        // and the pulse is off.
        QVERIFY(move_pointer({5, 5}));
        QTRY_VERIFY(idle->isVisible());
        QVERIFY(!panel->isVisible());
        QVERIFY(!wt.pulse_active());
    }
};

QTEST_MAIN(WalkthroughX11Test)
#include "walkthrough_x11_test.moc"
