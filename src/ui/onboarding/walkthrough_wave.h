#pragma once

#include <QColor>
#include <QWidget>
#include <array>

namespace tavaro::onboarding {

// The simulated pill's level canvas and one bar of its frame, in canvas px.
inline constexpr int kWtWaveWidth = 108;
inline constexpr int kWtWaveHeight = 18;
inline constexpr int kWtWaveBarCount = 9;

struct WtWaveBar {
    double x;
    double y_top;
    double y_bottom;
    int red;
    int green;
    int blue;
};

// The animation's shared state: it rises from level 3.0 towards 5.0.
struct WtWaveCtx {
    double phase = 0.0;
    double level = 3.0;
};

// The nine bars of one frame for a phase and level (after the frame's
// update of both).
std::array<WtWaveBar, kWtWaveBarCount> wt_wave_bars(double phase, double level);

// Paints the bars it was last given (3-px lines with round ends) on #252525;
// a new frame replaces the previous one.
class WtWaveCanvas final : public QWidget {
    Q_OBJECT

  public:
    explicit WtWaveCanvas(QWidget* parent);

    void set_bars(const std::array<WtWaveBar, kWtWaveBarCount>& bars);
    void clear_bars();
    bool has_bars() const { return has_bars_; }
    const std::array<WtWaveBar, kWtWaveBarCount>& bars() const { return bars_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::array<WtWaveBar, kWtWaveBarCount> bars_{};
    bool has_bars_ = false;
};

}  // namespace tavaro::onboarding
