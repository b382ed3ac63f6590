#include "ui/pill/wave_canvas.h"

#include <QPainter>

namespace tavaro::pill {

WaveCanvas::WaveCanvas(QWidget* parent)
    : QWidget(parent), _background(QString::fromLatin1(READY_BG.data(), READY_BG.size())) {
    setFixedSize(wave_canvas_width, wave_canvas_height);
    setFocusPolicy(Qt::NoFocus);
}

void WaveCanvas::set_background(const QColor& c) {
    if (c != _background) {
        _background = c;
        update();
    }
}

void WaveCanvas::set_bar_heights(const std::array<double, wave_bar_count>& heights) {
    _heights = heights;
    _has_frame = true;
    update();
}

void WaveCanvas::paintEvent(QPaintEvent* /*event*/) {
    QPainter p(this);
    p.fillRect(rect(), _background);
    if (!_has_frame) {
        return;
    }
    p.setRenderHint(QPainter::Antialiasing, true);
    constexpr double centre_y = wave_canvas_height / 2.0;
    for (int i = 0; i < wave_bar_count; ++i) {
        QPen pen(wave_bar_color(i), 2.0);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        const double x = wave_bar_x(i);
        const double half = _heights[static_cast<std::size_t>(i)] / 2.0;
        p.drawLine(QPointF(x, centre_y - half), QPointF(x, centre_y + half));
    }
}

}  // namespace tavaro::pill
