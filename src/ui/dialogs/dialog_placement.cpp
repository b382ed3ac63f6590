/*
 * Works out where a dialog can go without covering the pill or the controls that open from it. The
 * pill's resting rectangle is first grown into the zone its controls may need, then a position is
 * chosen against that zone and the screen, and only the last step touches a real window. The
 * geometry functions keep no state and work on plain rectangles.
 */
#include "ui/dialogs/dialog_placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

#include "ui/common/looks.h"

namespace tavaro::dialogs {
namespace {

// The pill's expanded controls: 140 px high, from a 20 px pill, wider than
// the pill at rest; they open downward within 10 px of the screen's top.
constexpr int kExpandedHeight = 140;
constexpr int kRestHeight = 20;
constexpr int kDownwardBelowY = 10;
constexpr int kControlsSideReach = 40;
constexpr int kGap = 12;
// A window manager's title bar and borders, not known before the window maps.
constexpr int kDecorationHeight = 40;
constexpr int kDecorationWidth = 8;

// Height alone is enough to compare two placements that share the same x and size, since the
// overlap's width is then equal.
int overlap_height(const QRect& a, const QRect& b) {
    const QRect both = a.intersected(b);
    return both.isEmpty() ? 0 : both.height();
}

}  // namespace

QPalette dark_dialog_palette() {
    QPalette pal;
    pal.setColor(QPalette::Window, ui::color("#0d1117"));
    pal.setColor(QPalette::WindowText, ui::color("#e6edf3"));
    pal.setColor(QPalette::Base, ui::color("#161b22"));
    pal.setColor(QPalette::Text, ui::color("#e6edf3"));
    pal.setColor(QPalette::PlaceholderText, ui::color("#6e7681"));
    pal.setColor(QPalette::Button, ui::color("#21262d"));
    pal.setColor(QPalette::ButtonText, ui::color("#e6edf3"));
    return pal;
}

// The growth is 140 - 20 = 120 px. A pill with its top at 1000 gets a zone starting at 880; one at
// 100 would reach -20, so its zone extends 120 px downward instead. A top of exactly 130 still
// opens upward.
QRect pill_zone(const QRect& pill_geometry) {
    const int grow = kExpandedHeight - kRestHeight;
    const bool downward = pill_geometry.top() - grow < kDownwardBelowY;
    return pill_geometry.adjusted(-kControlsSideReach, downward ? 0 : -grow, kControlsSideReach,
                                  downward ? grow : 0);
}

// QRect::right() and bottom() are one less than the true edge, hence the + 1 in these sums. The
// inner max keeps the upper bound from falling below the lower one, which std::clamp does not
// allow; a window wider than the screen starts at the left edge.
QPoint clear_position(const QRect& zone, const QSize& size, const QRect& screen) {
    const int x = std::clamp(zone.center().x() - size.width() / 2, screen.left(),
                             std::max(screen.left(), screen.right() + 1 - size.width()));
    // With a zone top of 880 and a height of 300, this gives 880 - 12 - 300 = 568, which fits on a
    // screen starting at 0.
    const int above = zone.top() - kGap - size.height();
    if (above >= screen.top()) {
        return {x, above};
    }
    const int below = zone.bottom() + 1 + kGap;
    if (below + size.height() <= screen.bottom() + 1) {
        return {x, below};
    }
    const QPoint top(x, screen.top());
    const QPoint bottom(x, std::max(screen.top(), screen.bottom() + 1 - size.height()));
    // On a tie the top edge wins.
    return overlap_height(QRect(top, size), zone) <= overlap_height(QRect(bottom, size), zone)
               ? top
               : bottom;
}

void place_clear_of_pill(QWidget* dialog, const QWidget* pill) {
    if (pill == nullptr) {
        return;
    }
    const QScreen* screen = pill->screen();
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    if (screen == nullptr) {
        return;
    }
    // The dialog must have its final size before this call. move() places a top-level window by
    // its frame, so the estimated decoration is added to the size being fitted.
    const QSize outer = dialog->size() + QSize(kDecorationWidth, kDecorationHeight);
    const QPoint at =
        clear_position(pill_zone(pill->geometry()), outer, screen->availableGeometry());
    dialog->move(at);
}

}  // namespace tavaro::dialogs
