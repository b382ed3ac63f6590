#include "pipeline/silence_cutter.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace tavaro::pipeline {
namespace {

std::size_t samples_in(std::chrono::milliseconds d, int rate) {
    return static_cast<std::size_t>(d.count()) * static_cast<std::size_t>(rate) / 1000;
}

}  // namespace

SilenceCutter::SilenceCutter(int sample_rate, Options options) {
    if (sample_rate < 100) {
        throw std::invalid_argument("sample rate too low for pause detection: " +
                                    std::to_string(sample_rate));
    }
    window_ = static_cast<std::size_t>(sample_rate) / 100;
    min_chunk_ = samples_in(options.min_chunk, sample_rate);
    min_silence_ = samples_in(options.min_silence, sample_rate);
    max_chunk_ = std::max<std::size_t>(1, samples_in(options.max_chunk, sample_rate));
}

std::vector<std::size_t> SilenceCutter::feed(std::span<const float> samples) {
    std::vector<std::size_t> cuts;
    std::size_t i = 0;
    while (i < samples.size()) {
        // Up to the end of the window or the chunk's hard limit, whichever
        // comes first.
        const std::size_t to_limit = chunk_start_ + max_chunk_ - pos_;
        const std::size_t n = std::min({samples.size() - i, window_ - window_fill_, to_limit});
        for (std::size_t k = 0; k < n; ++k) {
            const double s = samples[i + k];
            window_energy_ += s * s;
        }
        i += n;
        pos_ += n;
        window_fill_ += n;
        if (pos_ == chunk_start_ + max_chunk_) {
            cuts.push_back(pos_);
            chunk_start_ = pos_;
            chunk_loudest_ = 0.0f;
            // A pause that runs on belongs to the new chunk from here.
            pause_start_ = pos_;
        }
        if (window_fill_ == window_) {
            end_window(cuts);
        }
    }
    return cuts;
}

void SilenceCutter::end_window(std::vector<std::size_t>& cuts) {
    const auto rms =
        static_cast<float>(std::sqrt(window_energy_ / static_cast<double>(window_fill_)));
    window_energy_ = 0.0;
    window_fill_ = 0;
    const std::size_t window_start = pos_ - window_;
    const bool quiet = rms < std::max(kQuietFloor, chunk_loudest_ * kQuietRatio);
    if (!quiet) {
        chunk_loudest_ = std::max(chunk_loudest_, rms);
        in_pause_ = false;
        return;
    }
    if (!in_pause_) {
        in_pause_ = true;
        pause_start_ = std::max(window_start, chunk_start_);
    }
    if (pos_ - pause_start_ < min_silence_ || pos_ - chunk_start_ < min_chunk_) {
        return;
    }
    // The middle of the pause leaves a margin of quiet on both sides of the
    // cut; a chunk that reached its minimum inside a long pause ends there.
    const std::size_t cut =
        std::max(pause_start_ + (pos_ - pause_start_) / 2, chunk_start_ + min_chunk_);
    cuts.push_back(cut);
    chunk_start_ = cut;
    chunk_loudest_ = 0.0f;
    pause_start_ = cut;
}

}  // namespace tavaro::pipeline
