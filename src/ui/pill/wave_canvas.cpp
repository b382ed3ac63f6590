#include "ui/pill/wave_canvas.h"

#include <QPainter>

namespace tavaro::pill {

WaveCanvas::WaveCanvas(QWidget* parent) : QWidget(parent), background_(kReadyBg) {
    setFixedSize(kWaveCanvasWidth, kWaveCanvasHeight);
    setFocusPolicy(Qt::NoFocus);
}

void WaveCanvas::set_background(const QColor& c) {
    if (c != background_) {
        background_ = c;
        update();
    }
}

void WaveCanvas::set_bar_heights(const std::array<double, kWaveBarCount>& heights) {
    heights_ = heights;
    has_frame_ = true;
    update();
}

void WaveCanvas::paintEvent(QPaintEvent* /*event*/) {
    QPainter p(this);
    p.fillRect(rect(), background_);
    if (!has_frame_) {
        return;
    }
    p.setRenderHint(QPainter::Antialiasing, true);
    constexpr double kCentreY = kWaveCanvasHeight / 2.0;
    for (int i = 0; i < kWaveBarCount; ++i) {
        QPen pen(wave_bar_color(i), 2.0);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        const double x = wave_bar_x(i);
        const double half = heights_[static_cast<std::size_t>(i)] / 2.0;
        p.drawLine(QPointF(x, kCentreY - half), QPointF(x, kCentreY + half));
    }
}

}  // namespace tavaro::pill
