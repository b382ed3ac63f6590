// The pill on a real X server with a window manager (scripts/test starts
// Xvfb and openbox; no compositor runs there): its shape, its stacking, the
// focus it leaves alone and its reaction to the real pointer.
#include <QApplication>
#include <QLineEdit>
#include <QProcess>
#include <QScreen>
#include <QtTest>
#include <memory>
#include <utility>

#include "core/settings_store.h"
#include "platform/platform.h"
#include "support/temp_dir.h"
#include "ui/pill/pill.h"

using namespace tavaro;

namespace {

// True only when the program started, finished within ten seconds, ended without crashing and
// returned zero. A missing xdotool makes waitForFinished return false, so the QVERIFY around each
// call fails there instead of at a later check that depends on the pointer.
bool xdotool(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    return p.waitForFinished(10'000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Asks the X server through a separate process, so the answer is the property as other clients see
// it and not Qt's own idea of the window. A failed run gives text without the property, which a
// retrying caller treats as "not yet".
QString xprop(WId id, const char* property) {
    QProcess p;
    p.start(QStringLiteral("xprop"),
            {QStringLiteral("-id"), QString::number(id), QString::fromLatin1(property)});
    p.waitForFinished(10'000);
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

// Window 0 is the root window, so this reads what is displayed at that point, whichever window
// drew it. Coordinates are those of the whole screen.
QColor screen_pixel(QPoint at) {
    const QPixmap px = QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), 1, 1);
    return px.toImage().pixelColor(0, 0);
}

}  // namespace

class PillX11Test : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<platform::Platform> os_ = platform::create_platform();
    test::TempDir dir_;
    std::unique_ptr<SettingsStore> settings_;
    std::unique_ptr<QWidget> backdrop_;
    std::unique_ptr<QLineEdit> editor_;
    std::unique_ptr<QWidget> window_;
    std::unique_ptr<pill::Pill> pill_;
    bool recording_ = false;
    int cancels_ = 0;

  private Q_SLOTS:
    void initTestCase() {
        settings_ = std::make_unique<SettingsStore>(dir_ / "settings.json", os_->token_protector());
        settings_->load_settings();
        QVERIFY(!os_->compositor_running());

        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        // A coloured desktop under the pill, and the application the user
        // types into, which holds the keyboard focus.
        backdrop_ = std::make_unique<QWidget>(nullptr, Qt::FramelessWindowHint);
        backdrop_->setStyleSheet(QStringLiteral("background: #3a6ea5;"));
        backdrop_->setAttribute(Qt::WA_StyledBackground);
        backdrop_->setGeometry(screen.width() / 2 - 150, screen.height() - 260, 300, 240);
        backdrop_->show();
        QVERIFY(QTest::qWaitForWindowExposed(backdrop_.get()));

        editor_ = std::make_unique<QLineEdit>();
        editor_->setGeometry(20, 20, 300, 30);
        editor_->show();
        editor_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(editor_.get()));

        window_ = std::make_unique<QWidget>();
        pill::PillHooks hooks;
        hooks.compositor_running = [this] { return os_->compositor_running(); };
        hooks.is_recording = [this] { return recording_; };
        hooks.cancel_recording = [this] {
            ++cancels_;
            return std::exchange(recording_, false);
        };
        pill_ = std::make_unique<pill::Pill>(*window_, *settings_, hooks);
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    }

    void sits_at_home_above_other_windows() {
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        // Half of the width 78 is 39, which centres the window. Placement goes through the window
        // manager, hence the retries.
        QTRY_COMPARE_WITH_TIMEOUT(window_->geometry(),
                                  QRect(screen.width() / 2 - 39, screen.height() - 80, 78, 20),
                                  10'000);
        QTRY_VERIFY_WITH_TIMEOUT(xprop(window_->winId(), "_NET_WM_STATE")
                                     .contains(QStringLiteral("_NET_WM_STATE_ABOVE")),
                                 10'000);
    }

    void shows_no_black_box_around_its_corners() {
        const QRect g = window_->geometry();
        // Waiting for the pill's own colour first proves that it has been painted. Corners checked
        // earlier could show the backdrop merely because nothing was drawn yet.
        QTRY_COMPARE_WITH_TIMEOUT(screen_pixel(g.center()), QColor(QStringLiteral("#151515")),
                                  10'000);
        QCOMPARE(screen_pixel(g.topLeft()), QColor(QStringLiteral("#3a6ea5")));
        QCOMPARE(screen_pixel(g.bottomRight()), QColor(QStringLiteral("#3a6ea5")));
    }

    void expands_under_the_pointer_without_taking_the_focus() {
        const QRect g = window_->geometry();
        QVERIFY(xdotool({QStringLiteral("mousemove"), QString::number(g.center().x()),
                         QString::number(g.center().y())}));
        QTRY_VERIFY_WITH_TIMEOUT(pill_->is_expanded(), 10'000);
        // The bottom edge stays put while the top rises: from y 720, 720 + 20 - 166 gives 574, and
        // 574 + 166 is again 740.
        QTRY_COMPARE_WITH_TIMEOUT(window_->geometry(), QRect(g.x(), g.y() + 20 - 166, 78, 166),
                                  10'000);
        QVERIFY(!pill_->expand_downward());

        // A click on the header keeps the keyboard focus where it was.
        QVERIFY(xdotool({QStringLiteral("mousemove"), QString::number(g.x() + 39),
                         QString::number(g.y() + 20 - 166 + 8), QStringLiteral("click"),
                         QStringLiteral("1")}));
        // The focus is expected not to change, so there is no condition to wait for. The pause
        // gives a late focus change time to arrive.
        QTest::qWait(300);
        QCOMPARE(QApplication::activeWindow(), editor_.get());
        QVERIFY(pill_->is_expanded());

        QVERIFY(xdotool({QStringLiteral("mousemove"), QStringLiteral("5"), QStringLiteral("5")}));
        // Leaving starts an animation, so both flags must settle before the window is compared
        // with its old place.
        QTRY_VERIFY_WITH_TIMEOUT(!pill_->is_expanded() && !pill_->is_animating(), 10'000);
        QTRY_COMPARE_WITH_TIMEOUT(window_->geometry(), g, 10'000);
    }

    void a_click_on_the_cross_ends_the_recording() {
        const QRect home = window_->geometry();
        recording_ = true;
        pill_->set_status(pill::PillStatus::recording);
        pill_->update_pill_size(pill::PillSize::record);
        QTRY_VERIFY_WITH_TIMEOUT(window_->width() > home.width(), 10'000);
        auto* cross = window_->findChild<QWidget*>(QStringLiteral("cancel_btn"));
        QVERIFY(cross != nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(cross->isVisible(), 10'000);
        QTest::qWait(300);
        const QPoint at = cross->mapToGlobal(cross->rect().center());
        QVERIFY(xdotool(
            {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())}));
        // The user reads the tool tip first, as anyone would.
        QTRY_VERIFY_WITH_TIMEOUT(
            window_->findChild<QWidget*>(QStringLiteral("cancel_tooltip")) != nullptr, 10'000);
        QTest::qWait(300);
        QVERIFY(xdotool({QStringLiteral("click"), QStringLiteral("1")}));
        QTRY_COMPARE_WITH_TIMEOUT(cancels_, 1, 10'000);
        QVERIFY(!recording_);
        QTRY_VERIFY_WITH_TIMEOUT(!cross->isVisible(), 10'000);
        QCOMPARE(QApplication::activeWindow(), editor_.get());

        QVERIFY(xdotool({QStringLiteral("mousemove"), QStringLiteral("5"), QStringLiteral("5")}));
        QTRY_VERIFY_WITH_TIMEOUT(!pill_->is_expanded() && !pill_->is_animating(), 10'000);
        QTRY_COMPARE_WITH_TIMEOUT(window_->geometry(), home, 10'000);
    }

    void cleanupTestCase() {
        // The pill was built on the window, so it goes first.
        pill_.reset();
        window_.reset();
        editor_.reset();
        backdrop_.reset();
    }
};

QTEST_MAIN(PillX11Test)
#include "pill_x11_test.moc"
