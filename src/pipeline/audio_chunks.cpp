/*
 * Prepares recorded samples for upload: joins the recorder's blocks, cuts them into chunks and
 * measures the peak. The chunks are views, so the sample buffer must outlive them and stay
 * unchanged in place.
 */
#include "pipeline/audio_chunks.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tavaro::pipeline {

std::vector<float> join_frames(const AudioFrames& frames) {
    std::size_t total = 0;
    for (const auto& block : frames) {
        total += block.size();
    }
    std::vector<float> joined;
    joined.reserve(total);
    for (const auto& block : frames) {
        joined.insert(joined.end(), block.begin(), block.end());
    }
    return joined;
}

std::vector<std::span<const float>> split_chunks(std::span<const float> samples, int sample_rate) {
    if (sample_rate < 1) {
        throw std::invalid_argument("sample rate must be positive, got " +
                                    std::to_string(sample_rate));
    }
    // At 16,000 Hz a chunk is 400,000 samples, so 1,000,000 samples give chunks of 400,000,
    // 400,000 and 200,000. The rate check above also keeps this step from being 0, which would
    // loop forever.
    const std::size_t per_chunk =
        static_cast<std::size_t>(kChunkSeconds) * static_cast<std::size_t>(sample_rate);
    std::vector<std::span<const float>> chunks;
    for (std::size_t start = 0; start < samples.size(); start += per_chunk) {
        chunks.push_back(samples.subspan(start, std::min(per_chunk, samples.size() - start)));
    }
    return chunks;
}

float peak_level(std::span<const float> samples) noexcept {
    float peak = 0.0f;
    for (const float s : samples) {
        // A NaN sample leaves the peak as it was, because the comparison inside std::max is then
        // false.
        peak = std::max(peak, std::fabs(s));
    }
    return peak;
}

}  // namespace tavaro::pipeline
