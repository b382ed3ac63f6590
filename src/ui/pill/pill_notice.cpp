/*
 * Shows one message bubble at a time beside the pill. A new call closes the bubble still showing,
 * sizes the new one, places it within the screen's width and starts its timer. Click, timeout and
 * replacement all end in close(), which also deletes the bubble.
 */
#include "ui/pill/pill_notice.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <algorithm>

#include "ui/common/fonts.h"

namespace tavaro::pill {
namespace {

constexpr int kWidth = 280;
constexpr int kGap = 8;
// The pill's controls open this far above (or below) the pill at rest.
constexpr int kControlsReach = 120;

// The QPointer turns null once the bubble is deleted, so a later call never closes a dead one.
QPointer<QLabel>& current_notice() {
    static QPointer<QLabel> notice;
    return notice;
}

class ClickToClose final : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress) {
            if (auto* w = qobject_cast<QWidget*>(watched)) {
                w->close();
            }
            return true;
        }
        return false;
    }
};

}  // namespace

QLabel* show_pill_notice(QWidget& pill_window, const QString& text, int visible_ms) {
    if (current_notice()) {
        current_notice()->close();
    }
    // A tool tip window: never takes the focus from the application the
    // user dictates into, and stays above the always-on-top pill.
    auto* bubble = new QLabel(text, nullptr, Qt::ToolTip | Qt::FramelessWindowHint);
    bubble->setObjectName(QStringLiteral("pill_notice"));
    bubble->setAttribute(Qt::WA_DeleteOnClose);
    bubble->setAttribute(Qt::WA_ShowWithoutActivating);
    bubble->setFont(ui::font(10));
    bubble->setWordWrap(true);
    bubble->setTextFormat(Qt::PlainText);
    bubble->setStyleSheet(
        QStringLiteral("QLabel { background: #161b22; color: #e6edf3; border: 1px solid #30363d;"
                       " border-radius: 6px; padding: 8px 10px; }"));
    bubble->setFixedWidth(kWidth);
    // The width must be fixed first: the wrapped text's height follows from it, and the placement
    // below needs that height.
    bubble->adjustSize();
    bubble->installEventFilter(new ClickToClose(bubble));

    const QRect pill = pill_window.geometry();
    const QScreen* screen = pill_window.screen();
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    const QRect area =
        screen != nullptr ? screen->availableGeometry() : QRect(pill.topLeft(), QSize(kWidth, 400));
    // The inner max keeps the upper bound from falling below the lower one, as std::clamp
    // requires, on an area narrower than the bubble.
    const int x = std::clamp(pill.center().x() - kWidth / 2, area.left(),
                             std::max(area.left(), area.right() + 1 - kWidth));
    // With the pill's top at 100 and a bubble 60 px high this gives -88, above a screen that
    // starts at 0, so the bubble goes below.
    int y = pill.top() - kControlsReach - kGap - bubble->height();
    if (y < area.top()) {
        y = pill.bottom() + 1 + kControlsReach + kGap;
    }
    bubble->move(x, y);
    current_notice() = bubble;
    // With the bubble as context, the timer dies with it and cannot close a later notice.
    QTimer::singleShot(visible_ms, bubble, &QWidget::close);
    bubble->show();
    return bubble;
}

}  // namespace tavaro::pill
