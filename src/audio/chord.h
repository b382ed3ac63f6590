#pragma once

#include <vector>

namespace tavaro::audio {

// A chime: mono 32-bit float samples at CHIME_SAMPLE_RATE.
using Clip = std::vector<float>;

inline constexpr int kChimeSampleRate = 44100;
inline constexpr double kChimePeak = 0.15;

// The notes of `freqs` (Hz) one after another, `duration` seconds in all, each
// note with a linear attack and release of a tenth of its length, scaled to
// CHIME_PEAK. The samples that do not fill a whole note stay at 0.
Clip generate_chord(const std::vector<double>& freqs, double duration);

}  // namespace tavaro::audio
