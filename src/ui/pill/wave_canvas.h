#pragma once

#include <QColor>
#include <QWidget>
#include <array>

#include "ui/pill/pill_looks.h"

namespace tavaro::pill {

// A level canvas: nine vertical lines with round ends, laid out by a
// WaveLayout and redrawn from scratch on every frame from the heights it was
// last given. The pill shows one; the walkthrough's simulated pill a larger one.
class WaveCanvas final : public QWidget {
    Q_OBJECT

  public:
    WaveCanvas(QWidget* parent, const WaveLayout& layout, QColor background);

    void set_background(const QColor& c);
    QColor background() const { return background_; }

    // A new frame replaces the previous one.
    void set_bar_heights(const std::array<double, kWaveBarCount>& heights);
    // Leaves the background alone on the canvas.
    void clear_bars();
    bool has_bars() const { return has_bars_; }
    const std::array<double, kWaveBarCount>& bar_heights() const { return heights_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    WaveLayout wave_layout_;
    QColor background_;
    std::array<double, kWaveBarCount> heights_{};
    bool has_bars_ = false;
};

}  // namespace tavaro::pill
