#pragma once

#include <array>

#include "ui/pill/pill_looks.h"

namespace tavaro::onboarding {

// The simulated pill's level canvas: larger than the real pill's, with
// thicker bars whose colours are rounded where the pill's are cut.
inline constexpr int kWaveWidth = 108;
inline constexpr int kWaveHeight = 18;
pill::WaveLayout wave_layout();

// The animation's state: the level rises from 3.0 towards 5.0.
struct WaveState {
    double phase = 0.0;
    double level = 3.0;
};

// The bars' heights for a phase and level (after the frame's update of
// both): the pill's ripple, 1.3 times as high and cut at the canvas's height.
std::array<double, pill::kWaveBarCount> wave_heights(double phase, double level);

}  // namespace tavaro::onboarding
