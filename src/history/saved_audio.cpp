/*
 * Stores float samples as a 16-bit mono WAV file at one fixed rate and reads such files back.
 * Writing resamples, builds the whole file in memory and hands it over in one call; reading loads
 * the whole file and walks its chunks. The reader accepts only the sample format the writer
 * produces, but skips other chunks.
 */
#include "history/saved_audio.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

#include "platform/replace_file.h"

namespace tavaro::history {
namespace {

// WAV numbers are little-endian; shifting gives the same bytes on every machine, so 0x1234 becomes
// 34 12.
void put_u16(std::string& out, std::uint16_t v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>((v >> 8) & 0xff);
}

void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out += static_cast<char>((v >> (8 * i)) & 0xff);
    }
}

// The caller must make sure that four bytes exist at `at`. Bytes 80 3E 00 00 give 0x3E80, which is
// 16000.
std::uint32_t get_u32(const std::string& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) {
        v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
    }
    return v;
}

// Without the unsigned casts a byte of 0x80 or more could turn negative and spoil the high byte.
std::uint16_t get_u16(const std::string& b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                      (static_cast<unsigned char>(b[at + 1]) << 8));
}

// Linear interpolation: speech at 44.1 or 48 kHz loses nothing the speech
// services listen to when brought down to 16 kHz.
std::vector<float> resample(std::span<const float> in, int from_rate) {
    if (from_rate == kSavedAudioRate || in.empty()) {
        return {in.begin(), in.end()};
    }
    const double step = static_cast<double>(from_rate) / kSavedAudioRate;
    const auto n = static_cast<std::size_t>(static_cast<double>(in.size()) / step);
    std::vector<float> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        // At 44.1 kHz the step is 2.75625, so output 1 lies between inputs 2 and 3, at 0.75625 of
        // the way.
        const double at = static_cast<double>(i) * step;
        const auto j = static_cast<std::size_t>(at);
        const double frac = at - static_cast<double>(j);
        const float a = in[std::min(j, in.size() - 1)];
        // Four samples at 8 kHz give eight outputs; the last lies at 3.5, so j + 1 is 4 and is
        // held at 3.
        const float b = in[std::min(j + 1, in.size() - 1)];
        out.push_back(static_cast<float>(a + (b - a) * frac));
    }
    return out;
}

}  // namespace

void write_saved_audio(const std::filesystem::path& path, std::span<const float> samples,
                       int sample_rate) {
    if (sample_rate <= 0) {
        throw std::runtime_error("cannot save a recording without a sample rate");
    }
    const std::vector<float> audio = resample(samples, sample_rate);
    const auto data_bytes = static_cast<std::uint32_t>(audio.size() * 2);
    std::string bytes;
    bytes.reserve(44 + data_bytes);
    bytes += "RIFF";
    // Counts everything after this field: the 44-byte header less its first 8 bytes, plus the
    // data.
    put_u32(bytes, 36 + data_bytes);
    bytes += "WAVEfmt ";
    put_u32(bytes, 16);
    put_u16(bytes, 1);  // PCM
    put_u16(bytes, 1);  // mono
    put_u32(bytes, kSavedAudioRate);
    // Bytes per second, then below it bytes per sample and bits per sample.
    put_u32(bytes, kSavedAudioRate * 2);
    put_u16(bytes, 2);
    put_u16(bytes, 16);
    bytes += "data";
    put_u32(bytes, data_bytes);
    for (const float s : audio) {
        // Clamping comes first because 1.5 would scale to 49151, which does not fit 16 bits and
        // would wrap to a negative value.
        const float clamped = std::clamp(s, -1.0f, 1.0f);
        const auto v = static_cast<std::int16_t>(std::lround(clamped * 32767.0f));
        put_u16(bytes, static_cast<std::uint16_t>(v));
    }

    // Never through a link left under the temporary name, whose target a
    // truncating open would empty.
    std::error_code ec;
    platform::write_file_durably(path, bytes, ec);
    if (ec) {
        throw std::runtime_error("cannot save the recording " + path.string() + ": " +
                                 ec.message());
    }
}

std::vector<float> read_saved_audio(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        throw std::runtime_error("the saved recording " + path.string() + " is gone");
    }
    // The file was opened at its end, so the position is its size; a failed query gives -1, held
    // at 0.
    std::string b(static_cast<std::size_t>(std::max<std::streamoff>(0, in.tellg())), '\0');
    in.seekg(0);
    if (!in.read(b.data(), static_cast<std::streamsize>(b.size()))) {
        throw std::runtime_error("cannot read " + path.string());
    }
    if (b.size() < 44 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) {
        throw std::runtime_error(path.string() + " is not a WAV file");
    }
    bool format_ok = false;
    // In a file from the writer, "fmt " sits at 12 and "data" at 36, with samples from 44. The
    // format must come before the data.
    for (std::size_t at = 12; at + 8 <= b.size();) {
        const std::uint32_t size = get_u32(b, at + 4);
        const std::size_t body = at + 8;
        if (b.compare(at, 4, "fmt ") == 0 && body + 16 <= b.size()) {
            format_ok = get_u16(b, body) == 1 && get_u16(b, body + 2) == 1 &&
                        get_u32(b, body + 4) == kSavedAudioRate && get_u16(b, body + 14) == 16;
        } else if (b.compare(at, 4, "data") == 0) {
            if (!format_ok) {
                break;
            }
            // A file cut short yields the samples it still has, and an odd last byte is dropped.
            const std::size_t bytes = std::min<std::size_t>(size, b.size() - body);
            std::vector<float> out(bytes / 2);
            for (std::size_t i = 0; i < out.size(); ++i) {
                const auto v = static_cast<std::int16_t>(get_u16(b, body + 2 * i));
                // Dividing by 32768 keeps -32768 at exactly -1.0; a written 1.0 is stored as 32767
                // and returns slightly below 1.0.
                out[i] = static_cast<float>(v) / 32768.0f;
            }
            return out;
        }
        if (size > b.size() - body) {
            break;
        }
        // Chunks are padded to an even length: a size of 5 advances by 6.
        at = body + size + (size & 1);
    }
    throw std::runtime_error(path.string() + " is not a 16 kHz mono 16-bit recording");
}

}  // namespace tavaro::history
