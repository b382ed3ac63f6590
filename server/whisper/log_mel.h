#pragma once

// Whisper's input features: the log-mel spectrogram of one 30 s window,
// computed the way the hub's WhisperFeatureExtractor does (centered,
// reflect-padded STFT with a periodic Hann window, power spectrum, the
// model's mel filters, log10 clamped at 1e-10, floored 8 below the maximum,
// then (x + 4) / 4).

#include <complex>
#include <span>
#include <vector>

namespace tavaro::whisper {

class LogMel final {
  public:
    static constexpr int kSampleRate = 16000;
    static constexpr int kWindowSamples = 30 * kSampleRate;
    static constexpr int kFrames = 3000;

    // filters: n_mels rows of n_fft / 2 + 1.
    LogMel(int n_fft, int hop, int n_mels, std::vector<float> filters);

    // Up to kWindowSamples samples (zero-padded to the full window) into
    // n_mels rows of kFrames values.
    void compute(std::span<const float> samples, std::vector<float>& out, int threads) const;

  private:
    void transform(std::complex<double>* data, std::complex<double>* scratch, int n,
                   int stride_exponent, size_t factor_index) const;
    void frames(std::span<const float> padded, int first, int last,
                std::vector<float>& power) const;

    int n_fft_;
    int hop_;
    int n_mels_;
    int n_freq_;
    std::vector<float> filters_;
    std::vector<int> filter_begin_;  // each filter's non-zero band
    std::vector<int> filter_end_;
    std::vector<double> window_;
    std::vector<std::complex<double>> twiddles_;  // exp(-2 pi i k / n_fft)
    std::vector<int> factors_;                    // n_fft split into 4s, 2s, 3s and 5s
};

}  // namespace tavaro::whisper
