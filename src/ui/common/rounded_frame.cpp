#include "ui/common/rounded_frame.h"

#include <QPainter>
#include <algorithm>

namespace tavaro::ui {

RoundedFrame::RoundedFrame(QWidget* parent, QColor background, QColor border, int radius)
    : QFrame(parent), _background(background), _border(border), _radius(radius) {
    setFrameShape(QFrame::NoFrame);
}

void RoundedFrame::set_background(const QColor& c) {
    if (c != _background) {
        _background = c;
        update();
    }
}

void RoundedFrame::set_border(const QColor& c) {
    if (c != _border) {
        _border = c;
        update();
    }
}

void RoundedFrame::set_fill_corners(bool fill) {
    if (fill != _fill_corners) {
        _fill_corners = fill;
        update();
    }
}

int RoundedFrame::effective_radius() const {
    return std::max(0, std::min({_radius, height() / 2, width() / 2}));
}

void RoundedFrame::paintEvent(QPaintEvent* /*event*/) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    if (_fill_corners) {
        p.fillRect(rect(), _background);
    }
    const double r = effective_radius();
    const QRectF outline = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(_border, 1.0));
    p.setBrush(_background);
    p.drawRoundedRect(outline, std::max(0.0, r - 0.5), std::max(0.0, r - 0.5));
}

}  // namespace tavaro::ui
