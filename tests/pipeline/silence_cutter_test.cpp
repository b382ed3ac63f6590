// Where a recording is cut while it is made: at pauses once a chunk is long
// enough, never past the fixed chunk length, whatever the block sizes.
#include "pipeline/silence_cutter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <vector>

using tavaro::pipeline::SilenceCutter;

namespace {

constexpr int kRate = 16000;

struct Segment {
    double seconds;
    float level;  // every sample of the segment
};

// Rounds instead of truncating, because a product such as 5.15 * 16000 may land just below 82400
// and would then lose a sample.
std::size_t at(double seconds) {
    return static_cast<std::size_t>(std::llround(seconds * kRate));
}

std::vector<float> signal_of(const std::vector<Segment>& segments) {
    std::vector<float> out;
    for (const auto& s : segments) {
        out.insert(out.end(), at(s.seconds), s.level);
    }
    return out;
}

// One cutter sees the whole signal, so the cuts are sample positions counted from the start of the
// recording, not from the last cut. The block size must not be zero, or the loop would not
// advance.
std::vector<std::size_t> cuts_of(const std::vector<float>& signal, std::size_t block) {
    SilenceCutter cutter(kRate);
    std::vector<std::size_t> cuts;
    for (std::size_t i = 0; i < signal.size(); i += block) {
        const std::size_t n = std::min(block, signal.size() - i);
        for (const auto c : cutter.feed(std::span<const float>(signal).subspan(i, n))) {
            cuts.push_back(c);
        }
    }
    return cuts;
}

}  // namespace

TEST(SilenceCutter, cuts_at_the_first_long_enough_pause_of_a_long_enough_chunk) {
    struct Case {
        const char* what;
        std::vector<Segment> segments;
        std::vector<std::size_t> cuts;
    };
    // In the first case the pause starts at 5.0 s, has lasted 300 ms at 5.3 s and is cut at 5.15
    // s. In the last case the first cut is at 4.65 s; the pause at 7.9 s comes only 3.25 s later
    // and is passed over, and the one at 10.3 s gives 10.45 s.
    const std::vector<Case> cases = {
        {"a pause after 5 s is cut in its middle once 300 ms have passed",
         {{5.0, 0.3f}, {0.4, 0.0f}, {2.0, 0.3f}},
         {at(5.15)}},
        {"a pause before the chunk holds 4 s is not a cut",
         {{2.0, 0.3f}, {1.0, 0.0f}, {2.0, 0.3f}, {0.4, 0.0f}, {1.0, 0.3f}},
         {at(5.15)}},
        {"a pause shorter than 300 ms is not a cut", {{5.0, 0.3f}, {0.2, 0.0f}, {5.0, 0.3f}}, {}},
        {"speech without a pause ends its chunk at exactly 25 s", {{30.0, 0.3f}}, {at(25.0)}},
        {"a chunk that reaches 4 s inside a long pause ends at 4 s",
         {{1.0, 0.3f}, {6.0, 0.0f}},
         {at(4.0)}},
        {"room noise well below the speech counts as a pause",
         {{5.0, 0.5f}, {0.5, 0.02f}, {1.0, 0.5f}},
         {at(5.15)}},
        {"noise as loud as quiet speech is not a pause",
         {{5.0, 0.1f}, {0.5, 0.02f}, {1.0, 0.1f}},
         {}},
        {"every pause after the first cut starts a new count",
         {{4.5, 0.3f}, {0.4, 0.0f}, {3.0, 0.3f}, {0.4, 0.0f}, {2.0, 0.3f}, {0.4, 0.0f}},
         {at(4.65), at(10.45)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto signal = signal_of(c.segments);
        // The same cuts must come out sample by sample, in blocks that don't line up with the
        // pauses, and with the whole signal in one call, where feed() has to report both cuts of
        // the last case at once.
        for (const std::size_t block : {std::size_t{1}, std::size_t{37}, std::size_t{160},
                                        std::size_t{1024}, signal.size()}) {
            EXPECT_EQ(cuts_of(signal, block), c.cuts) << "blocks of " << block;
        }
    }
}

TEST(SilenceCutter, rates_too_low_to_judge_are_refused) {
    EXPECT_THROW(SilenceCutter(0), std::invalid_argument);
    EXPECT_NO_THROW(SilenceCutter(22050));
}
