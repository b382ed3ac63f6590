/*
 * Turns up to 30 s of samples into a normalized log-mel matrix. The constructor prepares the
 * window, the twiddle table, the FFT factors and each filter's band; after that the object is only
 * read. compute pads the signal, splits the time frames among threads that run frames, and
 * normalizes once they have joined, because that step needs the maximum of the whole window. For
 * each frame that is not silent, frames calls transform and applies the filters.
 */
#include "server/whisper/log_mel.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <thread>

namespace tavaro::whisper {

LogMel::LogMel(int n_fft, int hop, int n_mels, std::vector<float> filters)
    : n_fft_(n_fft),
      hop_(hop),
      n_mels_(n_mels),
      n_freq_(n_fft / 2 + 1),
      filters_(std::move(filters)),
      window_(static_cast<size_t>(n_fft)),
      twiddles_(static_cast<size_t>(n_fft)) {
    for (int i = 0; i < n_fft_; ++i) {
        // Dividing by n_fft rather than n_fft - 1 makes the window periodic; the minus on the sine
        // makes the transform a forward one.
        const double phase = 2.0 * std::numbers::pi * i / n_fft_;
        window_[static_cast<size_t>(i)] = 0.5 - 0.5 * std::cos(phase);
        twiddles_[static_cast<size_t>(i)] = {std::cos(phase), -std::sin(phase)};
    }
    int rest = n_fft_;
    // Taking 4 before 2 leaves at most one radix-2 stage. 400 gives 4, 4, 5, 5; 14 gives 2 and a
    // rest of 7, which throws.
    for (const int f : {4, 2, 3, 5}) {
        while (rest % f == 0) {
            factors_.push_back(f);
            rest /= f;
        }
    }
    if (rest != 1) {
        throw std::invalid_argument("FFT size must factor into 2, 3 and 5");
    }
    for (int m = 0; m < n_mels_; ++m) {
        const float* row = filters_.data() + static_cast<size_t>(m) * static_cast<size_t>(n_freq_);
        // The band is half-open. An all-zero row ends with begin == end == n_freq_, so its sum in
        // frames is 0.
        int begin = 0;
        while (begin < n_freq_ && row[begin] == 0.0F) {
            ++begin;
        }
        int end = n_freq_;
        while (end > begin && row[end - 1] == 0.0F) {
            --end;
        }
        filter_begin_.push_back(begin);
        filter_end_.push_back(end);
    }
}

// Mixed-radix decimation in time: `data` holds n inputs at a stride of
// n_fft / n... expressed as an exponent of the twiddle table. Each stage
// splits into p interleaved sub-transforms and joins them with a radix-p
// butterfly, so 400 points cost ~n * (4 + 4 + 5 + 5) operations.
void LogMel::transform(std::complex<double>* data, std::complex<double>* scratch, int n,
                       int stride_exponent, size_t factor_index) const {
    if (n == 1) {
        return;
    }
    const int p = factors_[factor_index];
    const int m = n / p;
    // De-interleave: sub-sequence q holds data[q], data[q + p], ...
    for (int q = 0; q < p; ++q) {
        for (int k = 0; k < m; ++k) {
            scratch[q * m + k] = data[k * p + q];
        }
    }
    // The two buffers swap roles: the inputs now sit in scratch, so data is free as workspace and
    // the sub-results land in scratch for the butterfly. n * stride_exponent stays equal to n_fft
    // at each level.
    for (int q = 0; q < p; ++q) {
        transform(scratch + q * m, data + q * m, m, stride_exponent * p, factor_index + 1);
    }
    // twiddle W_n^j = twiddles_[j * n_fft / n]
    const int step = stride_exponent;
    for (int k = 0; k < m; ++k) {
        for (int s = 0; s < p; ++s) {
            const int out_index = k + s * m;
            std::complex<double> sum = scratch[k];
            for (int q = 1; q < p; ++q) {
                // The modulo keeps the table index below n_fft: with n = 100, step = 4, q = 3 and
                // out_index = 50, 150 wraps to 50 and reads twiddles_[200], which is -1.
                const int exponent = (q * out_index) % n;
                sum += scratch[q * m + k] * twiddles_[static_cast<size_t>(exponent * step)];
            }
            data[out_index] = sum;
        }
    }
}

// Fills columns first to last - 1 of power, which must already have its full size. Calls with
// disjoint ranges write different elements and own their buffers, so they can run side by side.
void LogMel::frames(std::span<const float> padded, int first, int last,
                    std::vector<float>& power) const {
    std::vector<std::complex<double>> buffer(static_cast<size_t>(n_fft_));
    std::vector<std::complex<double>> scratch(static_cast<size_t>(n_fft_));
    std::vector<double> spectrum(static_cast<size_t>(n_freq_));
    for (int frame = first; frame < last; ++frame) {
        const float* x = padded.data() + static_cast<size_t>(frame) * static_cast<size_t>(hop_);
        bool silent = true;
        for (int i = 0; i < n_fft_; ++i) {
            buffer[static_cast<size_t>(i)] = {x[i] * window_[static_cast<size_t>(i)], 0.0};
            silent = silent && x[i] == 0.0F;
        }
        // An all-zero frame, as in the padding after a short clip, has no power in any band, so
        // the FFT can be skipped.
        if (silent) {
            for (int m = 0; m < n_mels_; ++m) {
                power[static_cast<size_t>(m) * kFrames + static_cast<size_t>(frame)] = 0.0F;
            }
            continue;
        }
        transform(buffer.data(), scratch.data(), n_fft_, 1, 0);
        for (int f = 0; f < n_freq_; ++f) {
            spectrum[static_cast<size_t>(f)] = std::norm(buffer[static_cast<size_t>(f)]);
        }
        for (int m = 0; m < n_mels_; ++m) {
            const float* row =
                filters_.data() + static_cast<size_t>(m) * static_cast<size_t>(n_freq_);
            double sum = 0;
            for (int f = filter_begin_[static_cast<size_t>(m)];
                 f < filter_end_[static_cast<size_t>(m)]; ++f) {
                sum += row[f] * spectrum[static_cast<size_t>(f)];
            }
            power[static_cast<size_t>(m) * kFrames + static_cast<size_t>(frame)] =
                static_cast<float>(sum);
        }
    }
}

void LogMel::compute(std::span<const float> samples, std::vector<float>& out, int threads) const {
    const size_t used = std::min(samples.size(), static_cast<size_t>(kWindowSamples));
    const int half = n_fft_ / 2;
    // The window zero-padded to 30 s, then reflected by half a frame at
    // both ends, as a centered STFT does.
    std::vector<float> padded(static_cast<size_t>(kWindowSamples + 2 * half), 0.0F);
    std::copy_n(samples.begin(), used, padded.begin() + half);
    // The edge sample itself is not repeated: with half = 200, padded[199] takes padded[201]. This
    // has to follow the copy above, which supplies the mirrored values.
    for (int i = 1; i <= half; ++i) {
        padded[static_cast<size_t>(half - i)] = padded[static_cast<size_t>(half + i)];
        padded[static_cast<size_t>(half + kWindowSamples - 1 + i)] =
            padded[static_cast<size_t>(half + kWindowSamples - 1 - i)];
    }
    out.assign(static_cast<size_t>(n_mels_) * kFrames, 0.0F);
    const int n_threads = std::clamp(threads, 1, 16);
    if (n_threads == 1) {
        frames(padded, 0, kFrames, out);
    } else {
        std::vector<std::thread> workers;
        const int chunk = (kFrames + n_threads - 1) / n_threads;
        for (int t = 0; t < n_threads; ++t) {
            const int first = t * chunk;
            const int last = std::min(kFrames, first + chunk);
            if (first < last) {
                // first and last are captured by value because they end with the iteration; padded
                // and out outlive the workers through the joins below.
                workers.emplace_back([&, first, last] { frames(padded, first, last, out); });
            }
        }
        for (std::thread& w : workers) {
            w.join();
        }
    }
    // Full silence gives -10 everywhere and ends as -1.5. A maximum of 2 becomes 1.5, and anything
    // under -6 is lifted to -6 and becomes -0.5.
    float top = -100.0F;
    for (float& v : out) {
        v = std::log10(std::max(v, 1e-10F));
        top = std::max(top, v);
    }
    for (float& v : out) {
        v = (std::max(v, top - 8.0F) + 4.0F) / 4.0F;
    }
}

}  // namespace tavaro::whisper
