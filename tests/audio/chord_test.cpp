#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "audio/chord.h"

using tavaro::audio::generate_chord;

namespace {

float peak(const tavaro::audio::Clip& clip) {
    float peak = 0.0F;
    for (const float s : clip) {
        peak = std::max(peak, std::abs(s));
    }
    return peak;
}

}  // namespace

TEST(GenerateChord, both_chimes_have_the_sizes_and_silent_edges_of_two_notes) {
    for (const auto& freqs : {std::vector<double>{523.25, 659.25}, {659.25, 523.25}}) {
        const auto clip = generate_chord(freqs, 0.15);
        ASSERT_EQ(clip.size(), 6615U);
        // Each note starts at 0 and ends at 0; the last sample belongs to no note.
        EXPECT_EQ(clip[0], 0.0F);
        EXPECT_EQ(clip[3306], 0.0F);
        EXPECT_EQ(clip[3307], 0.0F);
        EXPECT_EQ(clip[6613], 0.0F);
        EXPECT_EQ(clip[6614], 0.0F);
        EXPECT_LE(peak(clip), 0.15F);
        EXPECT_GT(peak(clip), 0.149F);
    }
}

TEST(GenerateChord, envelope_rises_over_330_samples_and_holds_2647) {
    const auto clip = generate_chord({523.25, 659.25}, 0.15);
    const double step = (0.15 / 2) / 3307;
    auto tone = [&](int k, double f) { return std::sin(2 * std::numbers::pi * f * k * step); };
    // Attack: k / 329 for the first 330 samples of each note.
    EXPECT_FLOAT_EQ(clip[100], static_cast<float>(tone(100, 523.25) * (100.0 / 329) * 0.15));
    EXPECT_FLOAT_EQ(clip[3307 + 329], static_cast<float>(tone(329, 659.25) * 0.15));
    // Sustain from 330 to 2976; release 2977..3306 falls from 1 to 0.
    EXPECT_FLOAT_EQ(clip[330], static_cast<float>(tone(330, 523.25) * 0.15));
    EXPECT_FLOAT_EQ(clip[2976], static_cast<float>(tone(2976, 523.25) * 0.15));
    EXPECT_FLOAT_EQ(clip[2977], static_cast<float>(tone(2977, 523.25) * 0.15));
    EXPECT_FLOAT_EQ(clip[3000], static_cast<float>(tone(3000, 523.25) * (1 - 23.0 / 329) * 0.15));
}

TEST(GenerateChord, degenerate_arguments_give_silence_not_a_crash) {
    EXPECT_TRUE(generate_chord({440.0}, 0.0).empty());
    EXPECT_TRUE(generate_chord({440.0}, -1.0).empty());
    const auto no_notes = generate_chord({}, 0.01);
    ASSERT_EQ(no_notes.size(), 441U);
    EXPECT_EQ(peak(no_notes), 0.0F);
    // 441 samples in four notes of 110: the one spare sample at the end stays 0.
    const auto four = generate_chord({440, 550, 660, 770}, 0.01);
    ASSERT_EQ(four.size(), 441U);
    EXPECT_EQ(four[440], 0.0F);
    EXPECT_LE(peak(four), 0.15F);
}
