#pragma once

#include <QColor>
#include <QWidget>
#include <array>

#include "ui/pill/pill_looks.h"

namespace tavaro::pill {

// The 56 × 14 level canvas: nine vertical bars, redrawn from scratch on
// every frame from the heights it was last given.
class WaveCanvas final : public QWidget {
    Q_OBJECT

  public:
    explicit WaveCanvas(QWidget* parent);

    void set_background(const QColor& c);
    QColor background() const { return background_; }

    void set_bar_heights(const std::array<double, kWaveBarCount>& heights);
    const std::array<double, kWaveBarCount>& bar_heights() const { return heights_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QColor background_;
    std::array<double, kWaveBarCount> heights_{};
    bool has_frame_ = false;
};

}  // namespace tavaro::pill
