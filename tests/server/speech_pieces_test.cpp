// Where the local engine splits a chunk for decoders side by side: only in
// long pauses, near equal parts, never leaving a part under a second.
#include "server/speech_pieces.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tavaro::server {
namespace {

constexpr int kRate = 16000;

std::size_t at(double seconds) {
    return static_cast<std::size_t>(std::llround(seconds * kRate));
}

// Speech as a steady tone level, pauses as silence.
std::vector<float> signal_of(const std::vector<std::pair<double, float>>& segments) {
    std::vector<float> out;
    for (const auto& [seconds, level] : segments) {
        out.insert(out.end(), at(seconds), level);
    }
    return out;
}

}  // namespace

TEST(SpeechPieces, splits_in_the_middle_of_the_pauses_nearest_equal_parts) {
    const auto two_sentences = signal_of({{2.0, 0.3f}, {0.4, 0.0f}, {2.6, 0.3f}});
    EXPECT_EQ(pause_split_points(two_sentences, kRate, 2), std::vector<std::size_t>{at(2.2)});
    EXPECT_EQ(pause_split_points(two_sentences, kRate, 1), std::vector<std::size_t>{});
    // One pause can serve one cut only.
    EXPECT_EQ(pause_split_points(two_sentences, kRate, 4), std::vector<std::size_t>{at(2.2)});

    const auto three = signal_of({{1.5, 0.3f},
                                  {0.4, 0.0f},
                                  {1.5, 0.3f},
                                  {0.4, 0.0f},
                                  {1.5, 0.3f},
                                  {0.4, 0.0f},
                                  {1.5, 0.3f}});
    // Of three pauses, the one nearest the middle.
    EXPECT_EQ(pause_split_points(three, kRate, 2), std::vector<std::size_t>{at(3.6)});
    EXPECT_EQ(pause_split_points(three, kRate, 4),
              (std::vector<std::size_t>{at(1.7), at(3.6), at(5.5)}));
}

TEST(SpeechPieces, short_pauses_and_short_parts_keep_a_recording_whole) {
    EXPECT_TRUE(
        pause_split_points(signal_of({{2.0, 0.3f}, {0.2, 0.0f}, {2.0, 0.3f}}), kRate, 2).empty())
        << "a pause under 300 ms is inside a sentence";
    EXPECT_TRUE(
        pause_split_points(signal_of({{0.5, 0.3f}, {0.4, 0.0f}, {3.0, 0.3f}}), kRate, 2).empty())
        << "a part would be under a second";
    EXPECT_TRUE(pause_split_points(signal_of({{1.5, 0.3f}}), kRate, 2).empty());
}

}  // namespace tavaro::server
