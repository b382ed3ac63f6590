/*
 * Finds split positions in three passes: loudness (RMS) for each 10 ms window, then the middles of
 * long quiet runs, then for each equal-part boundary the nearest middle that fits.
 */
#include "server/speech_pieces.h"

#include <algorithm>
#include <cmath>

namespace tavaro::server {

std::vector<std::size_t> pause_split_points(const std::vector<float>& samples, int sample_rate,
                                            std::size_t parts) {
    const auto window = static_cast<std::size_t>(sample_rate) / 100;
    // Under two seconds no split can leave a second on both sides. Past this check there is at
    // least one window, which max_element needs.
    if (parts < 2 || window == 0 || samples.size() < 2 * static_cast<std::size_t>(sample_rate)) {
        return {};
    }
    std::vector<float> rms;
    for (std::size_t at = 0; at + window <= samples.size(); at += window) {
        double sum = 0.0;
        for (std::size_t i = at; i < at + window; ++i) {
            sum += static_cast<double>(samples[i]) * samples[i];
        }
        rms.push_back(static_cast<float>(std::sqrt(sum / static_cast<double>(window))));
    }
    const float loudest = *std::max_element(rms.begin(), rms.end());
    // A loudest window of 0.3 gives 0.03; one of 0.02 gives the floor, 0.005.
    const float quiet = std::max(0.005f, loudest * 0.1f);
    constexpr std::size_t kMinPauseWindows = 30;  // 300 ms

    // The middle of every long enough pause.
    std::vector<std::size_t> candidates;
    for (std::size_t w = 0; w < rms.size();) {
        if (rms[w] >= quiet) {
            ++w;
            continue;
        }
        const std::size_t start = w;
        while (w < rms.size() && rms[w] < quiet) {
            ++w;
        }
        if (w - start >= kMinPauseWindows) {
            // At 16000 Hz, quiet windows 100 to 139 give (100 + 20) * 160 = 19200.
            candidates.push_back((start + (w - start) / 2) * window);
        }
    }

    const auto min_part = static_cast<std::size_t>(sample_rate);
    std::vector<std::size_t> chosen;
    std::size_t last = 0;
    for (std::size_t k = 1; k < parts; ++k) {
        const std::size_t ideal = samples.size() * k / parts;
        std::size_t best = 0;
        bool found = false;
        for (const std::size_t c : candidates) {
            // Written as sums because unsigned differences could wrap.
            if (c < last + min_part || c + min_part > samples.size()) {
                continue;
            }
            const auto distance = [&](std::size_t x) { return x > ideal ? x - ideal : ideal - x; };
            if (!found || distance(c) < distance(best)) {
                best = c;
                found = true;
            }
        }
        // A boundary without a fitting pause is dropped, so fewer positions may come back.
        if (found && (chosen.empty() || best > chosen.back())) {
            chosen.push_back(best);
            last = best;
        }
    }
    return chosen;
}

}  // namespace tavaro::server
