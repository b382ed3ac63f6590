/*
 * Paints a filled, optionally bordered rounded rectangle over the whole widget. The setters store
 * a value and request a repaint only when it changed, and paintEvent then reads all the stored
 * values together with the current size.
 */
#include "ui/common/rounded_frame.h"

#include <QPainter>
#include <algorithm>

namespace tavaro::ui {

RoundedFrame::RoundedFrame(QWidget* parent, QColor background, QColor border, int radius,
                           int border_width)
    : QFrame(parent),
      background_(background),
      border_(border),
      radius_(radius),
      border_width_(border_width) {
    // Turns off QFrame's own border, as paintEvent draws the only one.
    setFrameShape(QFrame::NoFrame);
}

void RoundedFrame::set_background(const QColor& c) {
    if (c != background_) {
        background_ = c;
        update();
    }
}

void RoundedFrame::set_border(const QColor& c) {
    if (c != border_) {
        border_ = c;
        update();
    }
}

void RoundedFrame::set_fill_corners(bool fill) {
    if (fill != fill_corners_) {
        fill_corners_ = fill;
        update();
    }
}

int RoundedFrame::effective_radius() const {
    // A radius of 12 on a frame 100 wide and 20 high becomes 10. The outer max keeps a negative
    // radius from reaching the painter.
    return std::max(0, std::min({radius_, height() / 2, width() / 2}));
}

void RoundedFrame::paintEvent(QPaintEvent* /*event*/) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    if (fill_corners_) {
        p.fillRect(rect(), background_);
    }
    // The pen is centred on the outline: inset by half its width, the border
    // lies inside the frame and its outer corners keep the full radius.
    const double half = border_width_ / 2.0;
    // With a radius of 10 and a border of 1, the pen's centre line gets radius 9.5.
    const double r = std::max(0.0, effective_radius() - half);
    const QRectF outline = QRectF(rect()).adjusted(half, half, -half, -half);
    if (border_width_ > 0) {
        p.setPen(QPen(border_, border_width_));
    } else {
        p.setPen(Qt::NoPen);
    }
    p.setBrush(background_);
    p.drawRoundedRect(outline, r, r);
}

}  // namespace tavaro::ui
