/*
 * Decodes WAVE bytes to mono floats, changes their sample rate, converts them to 16-bit integers
 * and measures how much of a recording is voiced. decode_wav walks the chunks, checks the format
 * and then averages the channels of each frame, with sample_at turning every encoding into the
 * same ±1.0 scale. The other functions work on such float vectors and keep no state, so a caller
 * can chain them as needed, passing along the sample rate that belongs to the vector.
 */
#include "server/wav_audio.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace tavaro::server {

namespace {

// Assembles a little-endian value byte by byte, whatever the host's byte order. The casts to
// unsigned char stop a byte of 0x80 or more from being sign-extended over the higher bits. The
// caller must make sure that four bytes exist at `at`.
uint32_t u32(const std::string& b, size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}
uint16_t u16(const std::string& b, size_t at) {
    return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) |
                                 static_cast<unsigned char>(b[at + 1]) << 8);
}

// Expects a format and bit depth that decode_wav has already accepted: the default branch takes
// whatever is left to be 32-bit PCM and reads four bytes.
float sample_at(const char* p, int format, int bits) {
    if (format == 3 && bits == 32) {
        float f;
        // Copied with memcpy because the sample may sit at an unaligned address inside the byte
        // string.
        std::memcpy(&f, p, 4);
        // NaN and infinity become silence, since one such sample would otherwise spoil every sum
        // it enters later.
        return std::isfinite(f) ? std::clamp(f, -1.0f, 1.0f) : 0.0f;
    }
    if (format == 3 && bits == 64) {
        double d;
        std::memcpy(&d, p, 8);
        return std::isfinite(d) ? static_cast<float>(std::clamp(d, -1.0, 1.0)) : 0.0f;
    }
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    switch (bits) {
        case 8:
            // 8-bit PCM is unsigned with silence at 128: 0 gives -1.0, 128 gives 0 and 255 gives
            // about 0.992.
            return (static_cast<int>(u[0]) - 128) / 128.0f;
        case 16:
            return static_cast<int16_t>(u[0] | u[1] << 8) / 32768.0f;
        case 24: {
            int32_t v = u[0] | u[1] << 8 | u[2] << 16;
            // Sign extension from 24 bits: 0xFFFFFF has the top bit set and becomes 0xFFFFFF -
            // 0x1000000 = -1.
            if (v & 0x800000) {
                v -= 0x1000000;
            }
            return static_cast<float>(v) / 8388608.0f;
        }
        default: {
            const auto v = static_cast<int32_t>(static_cast<uint32_t>(u[0]) | u[1] << 8 |
                                                u[2] << 16 | static_cast<uint32_t>(u[3]) << 24);
            return static_cast<float>(static_cast<double>(v) / 2147483648.0);
        }
    }
}

}  // namespace

MonoAudio decode_wav(const std::string& b) {
    if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) {
        throw AudioFormatError("not a RIFF WAVE file");
    }
    int format = 0, channels = 0, bits = 0;
    uint32_t rate = 0;
    size_t data_at = 0, data_len = 0;
    for (size_t at = 12; at + 8 <= b.size();) {
        const std::string id = b.substr(at, 4);
        const size_t len = u32(b, at + 4);
        const size_t body = at + 8;
        // The declared length is clipped to the bytes present, so the reads below stay inside the
        // string even when the header claims more.
        const size_t avail = std::min(len, b.size() - body);
        if (id == "fmt ") {
            if (avail < 16) {
                throw AudioFormatError("WAVE format chunk is too short");
            }
            format = u16(b, body);
            channels = u16(b, body + 2);
            rate = u32(b, body + 4);
            bits = u16(b, body + 14);
            // In the extensible form the real encoding stands 24 bytes into the chunk, hence the
            // minimum of 26. A shorter chunk keeps 0xFFFE and is refused below as unsupported.
            if (format == 0xFFFE && avail >= 26) {
                format = u16(b, body + 24);  // first two bytes of the sub-format GUID
            }
        } else if (id == "data") {
            data_at = body;
            data_len = avail;  // a truncated last chunk still yields what arrived
            break;
        }
        // Chunks are padded to an even length, so one of 5 bytes is followed by a pad byte and the
        // next header starts 6 bytes on. The step uses the declared length, so a chunk running
        // past the end finishes the loop.
        at = body + len + (len & 1);
    }
    // The format chunk has to precede the data chunk: the loop stops at the data, and format is
    // then still 0.
    if (format == 0) {
        throw AudioFormatError("WAVE file has no format chunk");
    }
    const bool pcm_ok = format == 1 && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
    const bool float_ok = format == 3 && (bits == 32 || bits == 64);
    if (!pcm_ok && !float_ok) {
        throw AudioFormatError("unsupported WAVE encoding (format " + std::to_string(format) +
                               ", " + std::to_string(bits) + " bits)");
    }
    if (channels < 1 || channels > 32 || rate < 4000 || rate > 384000) {
        throw AudioFormatError("unsupported channel count or sample rate");
    }
    if (data_at == 0) {
        throw AudioFormatError("WAVE file has no data chunk");
    }
    // The checks above guarantee at least one channel and 8 bits, so the frame size cannot be zero
    // in the division below. That division drops an incomplete last frame: 16-bit stereo has
    // 4-byte frames, and 4003 bytes yield 1000 of them.
    const size_t frame = static_cast<size_t>(channels) * static_cast<size_t>(bits / 8);
    const size_t frames = data_len / frame;
    MonoAudio out;
    out.sample_rate = static_cast<int>(rate);
    out.samples.reserve(frames);
    const char* data = b.data() + data_at;
    for (size_t f = 0; f < frames; ++f) {
        float sum = 0.0f;
        for (int c = 0; c < channels; ++c) {
            sum += sample_at(data + f * frame + static_cast<size_t>(c * bits / 8), format, bits);
        }
        // Averaging rather than summing keeps the mix within ±1.0.
        out.samples.push_back(sum / static_cast<float>(channels));
    }
    return out;
}

std::vector<float> resample(const std::vector<float>& in, int from_rate, int to_rate) {
    if (from_rate == to_rate || in.empty()) {
        return in;
    }
    const double ratio = static_cast<double>(to_rate) / from_rate;
    // Cut-off a little below the lower Nyquist frequency, in input samples.
    const double cutoff = 0.95 * std::min(1.0, ratio);
    const int half_taps = 16;
    // The filter widens as the cut-off falls. From 48 to 16 kHz the cut-off is about 0.317, so
    // reach is 51 and width 103; from 8 to 16 kHz they are 17 and 35.
    const int reach = static_cast<int>(std::ceil(half_taps / cutoff));
    const int width = 2 * reach + 1;
    // The fractional position is quantised into PHASES steps, so the taps
    // are computed once per phase rather than once per output sample.
    constexpr int kPhases = 512;
    std::vector<double> taps(static_cast<size_t>(kPhases) * static_cast<size_t>(width));
    for (int ph = 0; ph < kPhases; ++ph) {
        const double frac = static_cast<double>(ph) / kPhases;
        for (int j = 0; j < width; ++j) {
            // The distance from the output position to input sample base - reach + j, scaled by
            // the cut-off. The loop over k below must use the same offsets.
            const double x = (static_cast<double>(j - reach) - frac) * cutoff;
            double tap = 0.0;
            if (std::abs(x) < half_taps) {
                const double sinc =
                    x == 0.0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
                tap = sinc * (0.5 + 0.5 * std::cos(std::numbers::pi * x / half_taps));  // Hann
            }
            taps[static_cast<size_t>(ph * width + j)] = tap;
        }
    }
    const auto out_len = static_cast<size_t>(std::floor(static_cast<double>(in.size()) * ratio));
    std::vector<float> out(out_len);
    const auto n = static_cast<long>(in.size());
    for (size_t i = 0; i < out_len; ++i) {
        const double centre = static_cast<double>(i) / ratio;
        const auto base = static_cast<long>(std::floor(centre));
        // From 44.1 to 16 kHz, output 1 lies at input position 2.75625, so base is 2 and the phase
        // is 387 (0.75625 * 512, rounded down).
        const int ph =
            std::min(kPhases - 1, static_cast<int>((centre - static_cast<double>(base)) * kPhases));
        const double* t = &taps[static_cast<size_t>(ph * width)];
        double acc = 0.0, norm = 0.0;
        for (int j = 0; j < width; ++j) {
            const long k = base - reach + j;
            if (k < 0 || k >= n) {
                continue;
            }
            acc += t[j] * in[static_cast<size_t>(k)];
            norm += t[j];
        }
        // Dividing by the sum of the taps actually used keeps a constant signal at its level, also
        // at both ends where part of the filter falls outside the input.
        out[i] = norm != 0.0 ? static_cast<float>(acc / norm) : 0.0f;
    }
    return out;
}

std::vector<int16_t> to_int16(const std::vector<float>& samples) {
    std::vector<int16_t> out(samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        // Clamping first keeps the result in range. The scale is symmetric: 1.0 gives 32767 and
        // -1.0 gives -32767.
        out[i] = static_cast<int16_t>(std::lround(std::clamp(samples[i], -1.0f, 1.0f) * 32767.0f));
    }
    return out;
}

double voiced_seconds(const std::vector<float>& samples, int sample_rate) {
    // 20 ms of samples, 320 at 16 kHz. A leftover shorter than a frame is not counted.
    const size_t frame = static_cast<size_t>(sample_rate) / 50;
    if (frame == 0 || samples.size() < frame) {
        return 0.0;
    }
    std::vector<double> rms;
    for (size_t at = 0; at + frame <= samples.size(); at += frame) {
        double sum = 0.0;
        for (size_t i = at; i < at + frame; ++i) {
            sum += static_cast<double>(samples[i]) * samples[i];
        }
        rms.push_back(std::sqrt(sum / static_cast<double>(frame)));
    }
    std::vector<double> sorted = rms;
    std::sort(sorted.begin(), sorted.end());
    // The level a tenth of the way up from the quietest frame; of 50 frames, that is the sixth
    // quietest.
    const double noise_floor = sorted[sorted.size() / 10];
    // A noise floor of 0.002 leaves the threshold at 0.01, while 0.02 raises it to 0.06. Because
    // the floor comes from the recording itself, a perfectly steady tone counts as 0 seconds.
    const double threshold = std::max(0.01, 3.0 * noise_floor);
    const auto voiced =
        std::count_if(rms.begin(), rms.end(), [&](double r) { return r > threshold; });
    return static_cast<double>(voiced) * 0.02;
}

}  // namespace tavaro::server
