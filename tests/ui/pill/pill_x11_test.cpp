// The pill on a real X server with a window manager (scripts/test starts
// Xvfb and openbox; no compositor runs there): its shape, its stacking, the
// focus it leaves alone and its reaction to the real pointer.
#include <QApplication>
#include <QLineEdit>
#include <QProcess>
#include <QScreen>
#include <QtTest>
#include <memory>

#include "core/settings_store.h"
#include "platform/platform.h"
#include "support/temp_dir.h"
#include "ui/pill/pill.h"

using namespace tavaro;

namespace {

bool xdotool(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    return p.waitForFinished(10'000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QString xprop(WId id, const char* property) {
    QProcess p;
    p.start(QStringLiteral("xprop"),
            {QStringLiteral("-id"), QString::number(id), QString::fromLatin1(property)});
    p.waitForFinished(10'000);
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

QColor screen_pixel(QPoint at) {
    const QPixmap px = QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), 1, 1);
    return px.toImage().pixelColor(0, 0);
}

}  // namespace

class PillX11Test : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<platform::Platform> _os = platform::create_platform();
    test::TempDir _dir;
    std::unique_ptr<SettingsStore> _settings;
    std::unique_ptr<QWidget> _backdrop;
    std::unique_ptr<QLineEdit> _editor;
    std::unique_ptr<QWidget> _window;
    std::unique_ptr<pill::Pill> _pill;

  private Q_SLOTS:
    void initTestCase() {
        _settings = std::make_unique<SettingsStore>(_dir / "settings.json", _os->token_protector());
        _settings->load_settings();
        QVERIFY(!_os->compositor_running());

        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        // A coloured desktop under the pill, and the application the user
        // types into, which holds the keyboard focus.
        _backdrop = std::make_unique<QWidget>(nullptr, Qt::FramelessWindowHint);
        _backdrop->setStyleSheet(QStringLiteral("background: #3a6ea5;"));
        _backdrop->setAttribute(Qt::WA_StyledBackground);
        _backdrop->setGeometry(screen.width() / 2 - 150, screen.height() - 260, 300, 240);
        _backdrop->show();
        QVERIFY(QTest::qWaitForWindowExposed(_backdrop.get()));

        _editor = std::make_unique<QLineEdit>();
        _editor->setGeometry(20, 20, 300, 30);
        _editor->show();
        _editor->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(_editor.get()));

        _window = std::make_unique<QWidget>();
        pill::PillHooks hooks;
        hooks.compositor_running = [this] { return _os->compositor_running(); };
        _pill = std::make_unique<pill::Pill>(*_window, *_settings, hooks);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
    }

    void sits_at_home_above_other_windows() {
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        QTRY_COMPARE_WITH_TIMEOUT(_window->geometry(),
                                  QRect(screen.width() / 2 - 39, screen.height() - 80, 78, 20),
                                  10'000);
        QTRY_VERIFY_WITH_TIMEOUT(xprop(_window->winId(), "_NET_WM_STATE")
                                     .contains(QStringLiteral("_NET_WM_STATE_ABOVE")),
                                 10'000);
    }

    void shows_no_black_box_around_its_corners() {
        const QRect g = _window->geometry();
        QTRY_COMPARE_WITH_TIMEOUT(screen_pixel(g.center()), QColor(QStringLiteral("#151515")),
                                  10'000);
        QCOMPARE(screen_pixel(g.topLeft()), QColor(QStringLiteral("#3a6ea5")));
        QCOMPARE(screen_pixel(g.bottomRight()), QColor(QStringLiteral("#3a6ea5")));
    }

    void expands_under_the_pointer_without_taking_the_focus() {
        const QRect g = _window->geometry();
        QVERIFY(xdotool({QStringLiteral("mousemove"), QString::number(g.center().x()),
                         QString::number(g.center().y())}));
        QTRY_VERIFY_WITH_TIMEOUT(_pill->is_expanded(), 10'000);
        QTRY_COMPARE_WITH_TIMEOUT(_window->geometry(), QRect(g.x(), g.y() + 20 - 140, 78, 140),
                                  10'000);
        QVERIFY(!_pill->expand_downward());

        // A click on the header keeps the keyboard focus where it was.
        QVERIFY(xdotool({QStringLiteral("mousemove"), QString::number(g.x() + 39),
                         QString::number(g.y() + 20 - 140 + 8), QStringLiteral("click"),
                         QStringLiteral("1")}));
        QTest::qWait(300);
        QCOMPARE(QApplication::activeWindow(), _editor.get());
        QVERIFY(_pill->is_expanded());

        QVERIFY(xdotool({QStringLiteral("mousemove"), QStringLiteral("5"), QStringLiteral("5")}));
        QTRY_VERIFY_WITH_TIMEOUT(!_pill->is_expanded() && !_pill->is_animating(), 10'000);
        QTRY_COMPARE_WITH_TIMEOUT(_window->geometry(), g, 10'000);
    }

    void cleanupTestCase() {
        _pill.reset();
        _window.reset();
        _editor.reset();
        _backdrop.reset();
    }
};

QTEST_MAIN(PillX11Test)
#include "pill_x11_test.moc"
