#pragma once

#include <QString>

class QLabel;
class QWidget;

namespace tavaro::pill {

// A short wrapped message in a small dark bubble next to the pill: above it,
// or below it when the pill sits near the top of the screen. It goes away
// after `visible_ms` or when clicked; a new notice replaces the one showing.
// UI thread. Returns the bubble, which deletes itself when it goes.
QLabel* show_pill_notice(QWidget& pill_window, const QString& text, int visible_ms = 9000);

}  // namespace tavaro::pill
