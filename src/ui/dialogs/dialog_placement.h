#pragma once

#include <QPalette>
#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace tavaro::dialogs {

// The dark look the wizard and the settings window share, for the dialogs.
QPalette dark_dialog_palette();
// Text entries in that look.
inline constexpr char kDarkFieldStyle[] =
    "QLineEdit { background: #161b22; color: #e6edf3; border: 1px solid #30363d;"
    " border-radius: 6px; padding: 0 8px; } QLineEdit:focus { border: 1px solid #2d6bb0; }";

// The area the pill may cover when its controls open from `pill_geometry`
// (the pill at rest): they grow upward, or downward when the pill sits too
// near the top of the screen for that.
QRect pill_zone(const QRect& pill_geometry);

// Where a window of `size` goes so it stays on `screen` and clear of `zone`:
// centred above the zone when there is room, else below it, else the
// screen's top or bottom edge, whichever overlaps the zone less.
QPoint clear_position(const QRect& zone, const QSize& size, const QRect& screen);

// Moves `dialog` clear of `pill`, the top-level pill window, counting the
// title bar a window manager adds. Does nothing when `pill` is null.
void place_clear_of_pill(QWidget* dialog, const QWidget* pill);

}  // namespace tavaro::dialogs
