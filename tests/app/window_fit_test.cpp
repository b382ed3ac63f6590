// Every window of the app, in every look the screenshots show, with no text
// cut at an edge, too big for its widget or drawn over other text.
#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>
#include <algorithm>

#include "support/text_fit.h"
#include "window_tour.h"

using namespace tavaro;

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
                // Support, the last section, is in view without scrolling.
                auto* area = window->findChild<QScrollArea*>();
                if (area != nullptr && area->verticalScrollBar()->maximum() > 0) {
                    problems << name + QStringLiteral(": scrolls by %1 px")
                                           .arg(area->verticalScrollBar()->maximum());
                }
            }
        });
        QVERIFY2(seen.size() >= 20, qPrintable(seen.join(QStringLiteral(", "))));
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }
};

QTEST_MAIN(WindowFitTest)
#include "window_fit_test.moc"
