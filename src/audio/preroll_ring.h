#pragma once

#include <cstddef>
#include <vector>

namespace tavaro::audio {

// The last moments of sound before a recording starts, so that the first
// word, begun just before the hotkey, is not cut off. Written and read on
// the audio thread only; sized while no stream runs.
class PrerollRing final {
  public:
    void resize(std::size_t samples) {
        samples_.assign(samples, 0.0F);
        clear();
    }
    void clear() {
        next_ = 0;
        filled_ = 0;
    }
    void push(const float* data, std::size_t frames) {
        if (samples_.empty()) {
            return;
        }
        for (std::size_t i = 0; i < frames; ++i) {
            samples_[next_] = data[i];
            next_ = (next_ + 1) % samples_.size();
        }
        filled_ = filled_ + frames < samples_.size() ? filled_ + frames : samples_.size();
    }
    // The kept samples, oldest first.
    std::vector<float> take() {
        std::vector<float> out;
        if (filled_ == 0) {
            return out;
        }
        out.reserve(filled_);
        const std::size_t start = (next_ + samples_.size() - filled_) % samples_.size();
        for (std::size_t i = 0; i < filled_; ++i) {
            out.push_back(samples_[(start + i) % samples_.size()]);
        }
        clear();
        return out;
    }
    std::size_t size() const { return filled_; }

  private:
    std::vector<float> samples_;
    std::size_t next_ = 0;
    std::size_t filled_ = 0;
};

}  // namespace tavaro::audio
