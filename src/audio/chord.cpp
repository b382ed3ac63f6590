/*
 * Synthesizes a chime as equal-length sine notes laid end to end in one buffer. Each note's phase
 * starts at zero, and ramp() supplies the fades that bring its edges to silence, so neighbouring
 * notes join without a click.
 */
#include "audio/chord.h"

#include <cmath>
#include <cstddef>
#include <numbers>

namespace tavaro::audio {
namespace {

// n evenly spaced values from `from` to `to`, both included; the last one is
// exactly `to`.
std::vector<double> ramp(double from, double to, std::size_t n) {
    std::vector<double> out(n);
    if (n == 0) {
        return out;
    }
    // A single value would make the step below divide by zero.
    if (n == 1) {
        out[0] = from;
        return out;
    }
    const double step = (to - from) / static_cast<double>(n - 1);
    for (std::size_t k = 0; k < n; ++k) {
        out[k] = from + static_cast<double>(k) * step;
    }
    out[n - 1] = to;
    return out;
}

}  // namespace

Clip generate_chord(const std::vector<double>& freqs, double duration) {
    // Written as a negation so that NaN is turned away along with zero and negative durations.
    if (!(duration > 0.0)) {
        return {};
    }
    const auto total = static_cast<std::size_t>(kChimeSampleRate * duration);
    Clip out(total, 0.0F);
    const std::size_t notes = freqs.size();
    if (notes == 0) {
        return out;
    }
    // For 0.5 s and four notes, 22050 samples give 5512 per note, fades of 551 samples and a
    // release from sample 4961; the last 2 samples stay silent.
    const std::size_t note_len = total / notes;
    if (note_len == 0) {
        return out;
    }
    const auto attack_len = static_cast<std::size_t>(static_cast<double>(note_len) * 0.1);
    const std::vector<double> attack = ramp(0.0, 1.0, attack_len);
    const std::vector<double> release = ramp(1.0, 0.0, attack_len);
    const std::size_t release_at = note_len - attack_len;
    const double step = (duration / static_cast<double>(notes)) / static_cast<double>(note_len);

    for (std::size_t i = 0; i < notes; ++i) {
        const double f = freqs[i];
        for (std::size_t k = 0; k < note_len; ++k) {
            const double t = static_cast<double>(k) * step;
            double envelope = 1.0;
            if (k < attack_len) {
                envelope = attack[k];
            } else if (k >= release_at) {
                envelope = release[k - release_at];
            }
            const double tone = std::sin(2.0 * std::numbers::pi * f * t);
            out[i * note_len + k] = static_cast<float>(tone * envelope * kChimePeak);
        }
    }
    return out;
}

}  // namespace tavaro::audio
