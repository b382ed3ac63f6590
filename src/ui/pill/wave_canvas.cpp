/*
 * Paints a row of bars on a widget of fixed size. The setters store their values and call
 * update(), so drawing waits for paintEvent, and Qt may merge several changes into one repaint.
 */
#include "ui/pill/wave_canvas.h"

#include <QPainter>

namespace tavaro::pill {

WaveCanvas::WaveCanvas(QWidget* parent, const WaveLayout& layout, QColor background)
    : QWidget(parent), wave_layout_(layout), background_(background) {
    setFixedSize(wave_layout_.size);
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
    has_bars_ = true;
    update();
}

void WaveCanvas::clear_bars() {
    // heights_ keeps its last values; the flag alone stops paintEvent from drawing them.
    has_bars_ = false;
    update();
}

void WaveCanvas::paintEvent(QPaintEvent* /*event*/) {
    QPainter p(this);
    p.fillRect(rect(), background_);
    if (!has_bars_) {
        return;
    }
    p.setRenderHint(QPainter::Antialiasing, true);
    for (int i = 0; i < kWaveBarCount; ++i) {
        const auto at = static_cast<std::size_t>(i);
        p.setPen(
            QPen(wave_layout_.colors[at], wave_layout_.pen_width, Qt::SolidLine, Qt::RoundCap));
        // With first_x 4 and spacing 6, bar 2 stands at x = 16. A height of 10 reaches 5 to either
        // side of middle_y, before the round caps.
        const double x = wave_layout_.first_x + wave_layout_.spacing * i;
        const double half = heights_[at] / 2.0;
        p.drawLine(QPointF(x, wave_layout_.middle_y - half),
                   QPointF(x, wave_layout_.middle_y + half));
    }
}

}  // namespace tavaro::pill
