#include "ui/common/rounded_frame.h"

#include <QPainter>
#include <algorithm>

namespace tavaro::ui {

RoundedFrame::RoundedFrame(QWidget* parent, QColor background, QColor border, int radius)
    : QFrame(parent), background_(background), border_(border), radius_(radius) {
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
    return std::max(0, std::min({radius_, height() / 2, width() / 2}));
}

void RoundedFrame::paintEvent(QPaintEvent* /*event*/) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    if (fill_corners_) {
        p.fillRect(rect(), background_);
    }
    const double r = effective_radius();
    const QRectF outline = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(border_, 1.0));
    p.setBrush(background_);
    p.drawRoundedRect(outline, std::max(0.0, r - 0.5), std::max(0.0, r - 0.5));
}

}  // namespace tavaro::ui
