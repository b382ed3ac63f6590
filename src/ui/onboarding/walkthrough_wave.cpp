/*
 * Sets the geometry and colours of the simulated pill's wave and computes its bar heights, using
 * the pill's own helpers for bar weights and ripple.
 */
#include "ui/onboarding/walkthrough_wave.h"

#include <cmath>

namespace tavaro::onboarding {

pill::WaveLayout wave_layout() {
    pill::WaveLayout layout{.size = QSize(kWaveWidth, kWaveHeight),
                            .first_x = 10.0,
                            .spacing = 11.0,
                            .middle_y = 11.0,
                            .pen_width = 3.0,
                            .colors = {}};
    for (int i = 0; i < pill::kWaveBarCount; ++i) {
        // Weight 0 gives red 180 with green and blue 63; weight 1 gives 255 and 89.
        const double r = 180.0 + 75.0 * pill::wave_bar_weight(i);
        const int gb = static_cast<int>(std::lround(r * 0.35));
        layout.colors[static_cast<std::size_t>(i)] =
            QColor(static_cast<int>(std::lround(r)), gb, gb);
    }
    return layout;
}

std::array<double, pill::kWaveBarCount> wave_heights(double phase, double level) {
    return pill::wave_bar_heights(phase, level, 1.3, kWaveHeight);
}

}  // namespace tavaro::onboarding
