#pragma once

#include <chrono>
#include <cstddef>
#include <span>
#include <vector>

namespace tavaro::pipeline {

// Finds where a recording can be cut into chunks while it is still being
// made: at the first pause once a chunk is long enough to be worth a request,
// and never later than the fixed chunk length, so a chunk can go out while
// the user goes on speaking and no cut falls into the middle of a word when
// the speaker pauses at all.
//
// Loudness is judged on 10 ms windows: a window is quiet when its RMS is
// below a floor that counts as silence on any microphone, or well below the
// loudest window of the chunk, so a steady room noise under speech still
// counts as a pause.
class SilenceCutter final {
  public:
    struct Options {
        std::chrono::milliseconds min_chunk{4000};
        std::chrono::milliseconds min_silence{300};
        std::chrono::milliseconds max_chunk{25000};
    };

    static constexpr float kQuietFloor = 0.005f;
    // A window this far below the chunk's loudest (-20 dB) is a pause.
    static constexpr float kQuietRatio = 0.1f;

    explicit SilenceCutter(int sample_rate) : SilenceCutter(sample_rate, Options{}) {}
    // Throws std::invalid_argument for a rate below 100.
    SilenceCutter(int sample_rate, Options options);

    // Takes the next samples of the recording and returns the positions
    // (counted from the first sample ever fed) where chunks end, in order.
    // A cut in a pause lies in its middle, but never before the chunk's
    // minimum length; without a pause the chunk ends at exactly max_chunk.
    std::vector<std::size_t> feed(std::span<const float> samples);

    // Where the chunk under way begins.
    std::size_t chunk_start() const { return chunk_start_; }
    std::size_t fed() const { return pos_; }

  private:
    void end_window(std::vector<std::size_t>& cuts);

    std::size_t window_;  // samples per analysis window
    std::size_t min_chunk_;
    std::size_t min_silence_;
    std::size_t max_chunk_;

    std::size_t pos_ = 0;  // samples fed so far
    std::size_t chunk_start_ = 0;
    double window_energy_ = 0.0;  // sum of squares of the window under way
    std::size_t window_fill_ = 0;
    float chunk_loudest_ = 0.0f;  // the chunk's loudest window RMS
    bool in_pause_ = false;
    std::size_t pause_start_ = 0;
};

}  // namespace tavaro::pipeline
