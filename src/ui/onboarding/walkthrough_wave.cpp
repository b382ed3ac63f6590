#include "ui/onboarding/walkthrough_wave.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace tavaro::onboarding {

std::array<WtWaveBar, kWtWaveBarCount> wt_wave_bars(double phase, double level) {
    constexpr double kMidY = 11.0;
    std::array<WtWaveBar, kWtWaveBarCount> bars{};
    for (int i = 0; i < kWtWaveBarCount; ++i) {
        const double w = std::sin(phase + 0.7 * i);
        const double e = std::exp(-0.08 * (i - 4) * (i - 4));
        const double h = std::min(2.0 + (level + 2.0) * std::abs(w) * e * 1.3, 18.0);
        const double r = 180.0 + 75.0 * e;
        const int g = static_cast<int>(std::lround(r * 0.35));
        bars[static_cast<std::size_t>(i)] = {
            10.0 + 11.0 * i, kMidY - h / 2, kMidY + h / 2, static_cast<int>(std::lround(r)), g, g};
    }
    return bars;
}

WtWaveCanvas::WtWaveCanvas(QWidget* parent) : QWidget(parent) {
    setFixedSize(kWtWaveWidth, kWtWaveHeight);
    setFocusPolicy(Qt::NoFocus);
}

void WtWaveCanvas::set_bars(const std::array<WtWaveBar, kWtWaveBarCount>& bars) {
    bars_ = bars;
    has_bars_ = true;
    update();
}

void WtWaveCanvas::clear_bars() {
    has_bars_ = false;
    update();
}

void WtWaveCanvas::paintEvent(QPaintEvent* /*event*/) {
    QPainter p(this);
    p.fillRect(rect(), QColor(0x25, 0x25, 0x25));
    if (!has_bars_) {
        return;
    }
    p.setRenderHint(QPainter::Antialiasing, true);
    for (const WtWaveBar& b : bars_) {
        p.setPen(QPen(QColor(b.red, b.green, b.blue), 3.0, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(b.x, b.y_top), QPointF(b.x, b.y_bottom));
    }
}

}  // namespace tavaro::onboarding
