#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavaro::server {

class AudioFormatError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct MonoAudio {
    int sample_rate = 0;
    std::vector<float> samples;  // full scale ±1.0
};

// Reads a RIFF WAVE file: PCM 8/16/24/32-bit, IEEE float 32/64-bit, or the
// extensible form of either, any channel count (mixed down to mono). Throws
// AudioFormatError saying what is wrong.
MonoAudio decode_wav(const std::string& bytes);

// Band-limited resampling (windowed sinc), so that 44.1 and 48 kHz input
// does not alias into the recogniser's band.
std::vector<float> resample(const std::vector<float>& in, int from_rate, int to_rate);

std::vector<int16_t> to_int16(const std::vector<float>& samples);

// Seconds of 20 ms frames whose level stands clearly above both an absolute
// floor and the recording's own noise floor.
double voiced_seconds(const std::vector<float>& samples, int sample_rate);

}  // namespace tavaro::server
