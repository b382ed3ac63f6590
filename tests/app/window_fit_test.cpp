// Every window of the app, in every look the screenshots show, with no text
// cut at an edge, too big for its widget or drawn over other text.
#include <QApplication>
#include <QLayout>
#include <QtTest>
#include <algorithm>

#include "support/text_fit.h"
#include "window_tour.h"

using namespace tavaro;

namespace {

// The smallest screen the windows are made for, and the most a window
// manager's title bar takes of it.
const QSize kSmallScreen(1280, 720);
constexpr int kTitleBar = 40;

}  // namespace

class WindowFitTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void no_window_cuts_or_overlaps_its_text() {
        test::WindowTour tour;
        QStringList problems;
        QStringList seen;
        tour.run([&](const QString& name, QWidget* window) {
            seen << name;
            if (window == nullptr) {
                problems << name + QStringLiteral(": window missing");
                return;
            }
            for (const QString& p : test::cut_or_overlapping_text(window)) {
                problems << name + QStringLiteral(": ") + p;
            }
            if (name.startsWith(QStringLiteral("wizard_"))) {
                // The step's content keeps clear of the navigation bar.
                const QWidget* bar = window->findChild<QWidget*>(QStringLiteral("onboarding_nav"));
                const QWidget* frame =
                    window->findChild<QWidget*>(QStringLiteral("onboarding_frame"));
                if (bar != nullptr && frame != nullptr && frame->isVisible()) {
                    int frame_bottom = 0;
                    for (const QWidget* w :
                         frame->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
                        if (w->isVisible()) {
                            frame_bottom = std::max(frame_bottom,
                                                    w->mapTo(window, QPoint(0, w->height())).y());
                        }
                    }
                    const int bar_top = bar->mapTo(window, QPoint(0, 0)).y();
                    if (frame_bottom > bar_top - 8) {
                        problems << name + QStringLiteral(": content ends %1 px above the bar")
                                               .arg(bar_top - frame_bottom);
                    }
                }
            }
            if (name == QStringLiteral("settings_window")) {
                // Every section, Support the last, is in view at once: the
                // layout needs no more than the window has, and the window
                // with a title bar fits the smallest screen we support.
                const QLayout* layout = window->layout();
                QSize need = layout->minimumSize();
                if (layout->hasHeightForWidth()) {
                    // Wrapped text needs more height than the minimum says.
                    need.setHeight(
                        std::max(need.height(), layout->heightForWidth(window->width())));
                }
                if (need.width() > window->width() || need.height() > window->height()) {
                    problems << name + QStringLiteral(": needs %1x%2 px, has %3x%4")
                                           .arg(need.width())
                                           .arg(need.height())
                                           .arg(window->width())
                                           .arg(window->height());
                }
                if (window->width() > kSmallScreen.width() ||
                    window->height() + kTitleBar > kSmallScreen.height()) {
                    problems << name + QStringLiteral(": %1x%2 px is too big for a %3x%4 screen")
                                           .arg(window->width())
                                           .arg(window->height())
                                           .arg(kSmallScreen.width())
                                           .arg(kSmallScreen.height());
                }
                for (const char* part : {"settings_feedback", "settings_rerun"}) {
                    const auto* w = window->findChild<QWidget*>(QLatin1String(part));
                    if (w == nullptr || !w->isVisibleTo(window)) {
                        problems << name +
                                        QStringLiteral(": %1 not shown").arg(QLatin1String(part));
                    }
                }
            }
        });
        QVERIFY2(seen.size() >= 20, qPrintable(seen.join(QStringLiteral(", "))));
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }
};

QTEST_MAIN(WindowFitTest)
#include "window_fit_test.moc"
