/*
 * Builds small WAV files in memory and checks what decode_wav() and resample() make of them. The
 * helpers le() and wav() lay out the bytes, so a test can cut or overwrite a good file at a known
 * offset. One test compares decoded samples with worked values, one expects AudioFormatError for
 * damaged input, and one measures how loud sine tones are after resampling to 16 kHz.
 */
#include "server/wav_audio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

namespace tavaro::server {
namespace {

// Least significant byte first, the order RIFF stores numbers in: le(0x1234, 2) gives 0x34 0x12.
// Higher bytes that do not fit are dropped.
std::string le(uint32_t v, int bytes) {
    std::string s;
    for (int i = 0; i < bytes; ++i) {
        s += static_cast<char>((v >> (8 * i)) & 0xff);
    }
    return s;
}

// Without `extensible` the format chunk's length sits at offset 16, its 16 bytes at 20 and the
// data chunk at 36. The offsets in the refusal test depend on this layout.
std::string wav(uint16_t format, uint16_t channels, uint32_t rate, uint16_t bits,
                const std::string& data, bool extensible = false) {
    std::string fmt = le(extensible ? 0xFFFE : format, 2) + le(channels, 2) + le(rate, 4) +
                      le(rate * channels * bits / 8, 4) + le(channels * bits / 8, 2) + le(bits, 2);
    if (extensible) {
        // The 22 bytes are 2 of valid bits, 4 of channel mask and a 16-byte subformat id, whose
        // first two bytes carry the real format.
        fmt += le(22, 2) + le(bits, 2) + le(0, 4) + le(format, 2) + std::string(14, '\0');
    }
    const std::string body = "WAVE" + std::string("fmt ") +
                             le(static_cast<uint32_t>(fmt.size()), 4) + fmt + "data" +
                             le(static_cast<uint32_t>(data.size()), 4) + data;
    return "RIFF" + le(static_cast<uint32_t>(body.size()), 4) + body;
}

TEST(WavAudio, decodes_the_encodings_and_mixes_channels_down) {
    float f[2] = {0.5f, -0.25f};
    std::string float_data(reinterpret_cast<const char*>(f), sizeof f);
    // 0x4000 is 16384 of 32768, so 0.5, and averaging it with a silent second channel gives 0.25.
    // 8-bit samples are unsigned around 128: (0xC0 - 128) / 128 is 0.5.
    const struct {
        const char* what;
        std::string file;
        int rate;
        std::vector<float> expected;
    } cases[] = {
        {"float32 mono", wav(3, 1, 48000, 32, float_data), 48000, {0.5f, -0.25f}},
        {"float32 extensible", wav(3, 1, 44100, 32, float_data, true), 44100, {0.5f, -0.25f}},
        {"pcm16 stereo", wav(1, 2, 16000, 16, le(0x4000, 2) + le(0, 2)), 16000, {0.25f}},
        {"pcm24", wav(1, 1, 22050, 24, le(0xC00000, 3)), 22050, {-0.5f}},
        {"pcm8", wav(1, 1, 8000, 8, std::string(1, '\xC0')), 8000, {0.5f}},
        {"odd trailing byte ignored", wav(1, 1, 16000, 16, le(0x4000, 2) + "x"), 16000, {0.5f}},
    };
    for (const auto& c : cases) {
        const MonoAudio a = decode_wav(c.file);
        EXPECT_EQ(a.sample_rate, c.rate) << c.what;
        ASSERT_EQ(a.samples.size(), c.expected.size()) << c.what;
        for (size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_NEAR(a.samples[i], c.expected[i], 1e-4) << c.what << " sample " << i;
        }
    }
}

TEST(WavAudio, refuses_damaged_or_foreign_files_without_reading_past_them) {
    const std::string good = wav(1, 1, 16000, 16, le(0x1234, 2));
    std::string huge_fmt = good;
    // Overwrites the format chunk's length. Added to its offset 20 in 32 bits, this value would
    // wrap round to 4 and look as if it fitted.
    huge_fmt.replace(16, 4, le(0xFFFFFFF0u, 4));
    const struct {
        const char* what;
        std::string file;
    } cases[] = {
        {"empty", ""},
        {"not riff", "RIFX" + good.substr(4)},
        {"header only", good.substr(0, 12)},
        {"format chunk cut short", good.substr(0, 24)},
        {"no data chunk", good.substr(0, 36)},
        {"format chunk longer than the file", huge_fmt},
        {"adpcm", wav(2, 1, 16000, 4, "ab")},
        {"no channels", wav(1, 0, 16000, 16, "ab")},
        {"absurd rate", wav(1, 1, 1, 16, "ab")},
    };
    for (const auto& c : cases) {
        EXPECT_THROW(decode_wav(c.file), AudioFormatError) << c.what;
    }
    // A data chunk whose length runs past the end yields what did arrive.
    std::string truncated = wav(1, 1, 16000, 16, le(0x4000, 2) + le(0x4000, 2));
    // The chunk still claims 4 bytes, but one 16-bit sample is left.
    truncated.resize(truncated.size() - 2);
    EXPECT_EQ(decode_wav(truncated).samples.size(), 1u);
}

TEST(WavAudio, resampling_keeps_a_tone_in_band_and_removes_one_above_it) {
    auto tone = [](double hz, int rate) {
        std::vector<float> s(static_cast<size_t>(rate));
        for (size_t i = 0; i < s.size(); ++i) {
            s[i] = static_cast<float>(
                0.5 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate));
        }
        return s;
    };
    // Measures the middle half, so that the resampler's run-in and run-out at the ends do not
    // count.
    auto rms = [](const std::vector<float>& s) {
        double sum = 0;
        for (size_t i = s.size() / 4; i < 3 * s.size() / 4; ++i) {
            sum += s[i] * s[i];
        }
        return std::sqrt(sum / static_cast<double>(s.size() / 2));
    };
    for (const int from : {22050, 44100, 48000}) {
        const auto kept = resample(tone(1000, from), from, 16000);
        EXPECT_EQ(kept.size(), 16000u) << from;
        // A sine of amplitude 0.5 has an RMS of 0.5 / sqrt(2), about 0.354.
        EXPECT_NEAR(rms(kept), 0.5 / std::sqrt(2.0), 0.02) << from;
        // 10 kHz cannot exist at 16 kHz; without filtering it would alias to 6 kHz.
        EXPECT_LT(rms(resample(tone(10000, from), from, 16000)), 0.02) << from;
    }
}

}  // namespace
}  // namespace tavaro::server
