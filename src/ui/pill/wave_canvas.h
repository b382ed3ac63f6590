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
    QColor background() const { return _background; }

    void set_bar_heights(const std::array<double, wave_bar_count>& heights);
    const std::array<double, wave_bar_count>& bar_heights() const { return _heights; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QColor _background;
    std::array<double, wave_bar_count> _heights{};
    bool _has_frame = false;
};

}  // namespace tavaro::pill
