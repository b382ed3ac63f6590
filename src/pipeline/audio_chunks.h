#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "pipeline/recording.h"

namespace tavaro::pipeline {

inline constexpr int kChunkSeconds = 25;

// The frames as one sequence of samples. Throws std::bad_alloc (or
// std::length_error) when the recording does not fit in memory.
std::vector<float> join_frames(const AudioFrames& frames);

// Consecutive, non-overlapping chunks of CHUNK_SECONDS × sample_rate
// samples; the last holds the rest and may be one sample long. No samples,
// no chunks. Throws std::invalid_argument for a rate below 1.
std::vector<std::span<const float>> split_chunks(std::span<const float> samples, int sample_rate);

// The largest absolute sample value; 0 for no samples.
float peak_level(std::span<const float> samples) noexcept;

}  // namespace tavaro::pipeline
