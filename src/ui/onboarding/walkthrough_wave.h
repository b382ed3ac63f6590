#pragma once

#include <QColor>
#include <QWidget>
#include <array>

namespace tavaro::onboarding {

// The simulated pill's level canvas and one bar of its frame, in canvas px.
inline constexpr int wt_wave_width = 108;
inline constexpr int wt_wave_height = 18;
inline constexpr int wt_wave_bar_count = 9;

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
std::array<WtWaveBar, wt_wave_bar_count> _wt_wave_bars(double phase, double level);

// Paints the bars it was last given (3-px lines with round ends) on #252525;
// a new frame replaces the previous one.
class WtWaveCanvas final : public QWidget {
    Q_OBJECT

  public:
    explicit WtWaveCanvas(QWidget* parent);

    void set_bars(const std::array<WtWaveBar, wt_wave_bar_count>& bars);
    void clear_bars();
    bool has_bars() const { return _has_bars; }
    const std::array<WtWaveBar, wt_wave_bar_count>& bars() const { return _bars; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::array<WtWaveBar, wt_wave_bar_count> _bars{};
    bool _has_bars = false;
};

}  // namespace tavaro::onboarding
