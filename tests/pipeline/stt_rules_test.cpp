// The pure rules of the speech passes: chunking, filters, the language table
// and pick, the join, and the bounded pool that runs the chunks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "pipeline/audio_chunks.h"
#include "pipeline/bounded_pool.h"
#include "pipeline/stt_rules.h"

using namespace tavaro::pipeline;

TEST(Chunking, cuts_25_second_chunks_and_keeps_a_one_sample_rest) {
    struct Case {
        int rate;
        std::size_t samples;
        std::vector<std::size_t> sizes;
    };
    // A chunk is 25 times the rate: 400000 samples at 16000 Hz and 1102500 at 44100 Hz. 120 s give
    // four full chunks and a rest of 20 s, which is 320000 samples at 16000 Hz and 960000 at 48000
    // Hz.
    for (const Case& c : {
             Case{16000, 0, {}},
             Case{16000, 1, {1}},
             Case{16000, 400000, {400000}},
             Case{16000, 400001, {400000, 1}},
             Case{44100, 1102500, {1102500}},
             Case{44100, 1102501, {1102500, 1}},
             Case{16000, 120 * 16000, {400000, 400000, 400000, 400000, 320000}},
             Case{48000, 120 * 48000, {1200000, 1200000, 1200000, 1200000, 960000}},
         }) {
        std::vector<float> samples(c.samples);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            samples[i] = static_cast<float>(i);
        }
        const auto chunks = split_chunks(samples, c.rate);
        // Has to stop the test on a mismatch, since the loop below indexes the expected sizes by
        // chunk.
        ASSERT_EQ(chunks.size(), c.sizes.size()) << c.rate << " Hz, " << c.samples;
        std::size_t next = 0;
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            EXPECT_EQ(chunks[i].size(), c.sizes[i]);
            // Compares addresses, not values: chunks are views into the caller's samples, so that
            // buffer must outlive them.
            EXPECT_EQ(chunks[i].data(), samples.data() + next) << "chunks follow without overlap";
            next += chunks[i].size();
        }
    }
    // A rate of zero is refused even when there are no samples to split.
    EXPECT_THROW(split_chunks({}, 0), std::invalid_argument);
}

TEST(Chunking, joins_blocks_in_order_and_finds_the_peak) {
    // The empty block in the middle adds nothing, and the peak is the largest magnitude, so -0.7
    // counts as 0.7.
    const AudioFrames frames{{0.1f, -0.7f}, {}, {0.3f}};
    EXPECT_EQ(join_frames(frames), (std::vector<float>{0.1f, -0.7f, 0.3f}));
    EXPECT_FLOAT_EQ(peak_level(join_frames(frames)), 0.7f);
    EXPECT_EQ(peak_level({}), 0.0f);
}

TEST(SpeechFilters, drop_known_hallucinations_only_as_the_whole_text) {
    struct Case {
        const char* text;
        bool kept;
    };
    // Case and trailing '!', '.' and ',' are ignored, even several in a row, but '?' is not. A
    // known phrase inside a longer text is kept, and empty text does not count as speech.
    for (const Case c :
         {Case{"Thanks for watching!", false}, Case{"Subscribe.", false},
          Case{"LIKE AND SUBSCRIBE!!,", false}, Case{"thank you for watching", false},
          Case{"Thanks for listening.", false}, Case{"", false}, Case{"Subscribe?", true},
          Case{"Thanks for watching, everyone", true}, Case{"Please subscribe.", true}}) {
        EXPECT_EQ(is_real_speech(c.text), c.kept) << c.text;
    }
}

TEST(SpeechLanguages, map_every_indian_name_to_its_code_case_insensitively) {
    struct Case {
        const char* language;
        const char* code;
    };
    // Names, alternative names and two-letter codes lead to the same result. "hindi " with a space
    // is not found, so the lookup does not trim and callers have to do it first.
    for (const Case c : {Case{"hindi", "hi-IN"}, Case{"Hindi", "hi-IN"}, Case{"HI", "hi-IN"},
                         Case{"urdu", "ur-IN"}, Case{"Urdu", "ur-IN"}, Case{"oriya", "od-IN"},
                         Case{"odia", "od-IN"}, Case{"or", "od-IN"}, Case{"sinhalese", "si-LK"},
                         Case{"si", "si-LK"}, Case{"malayalam", "ml-IN"}, Case{"nepali", "ne-IN"},
                         Case{"english", ""}, Case{"", ""}, Case{"hindi ", ""}}) {
        EXPECT_EQ(indic_language_code(c.language), c.code) << c.language;
        // The two functions must agree: a language is Indic exactly when it has a code.
        EXPECT_EQ(is_indic_language(c.language), *c.code != '\0') << c.language;
    }
    for (const auto name : kIndicLangs) {
        EXPECT_TRUE(is_indic_language(name)) << name;
    }
}

TEST(SpeechLanguages, pick_the_first_indian_language_else_the_first_non_empty_one) {
    using V = std::vector<std::string>;
    struct Case {
        V languages;
        const char* picked;
    };
    // The order of the chunks decides among several Indian languages, and the name comes back as
    // it was spelled, so "Hindi" keeps its capital.
    for (const Case& c : {Case{{"english", "hindi"}, "hindi"}, Case{{"", "english"}, "english"},
                          Case{{"english", "Hindi", "tamil"}, "Hindi"}, Case{{"", ""}, ""},
                          Case{{}, ""}, Case{{"french"}, "french"}}) {
        EXPECT_EQ(pick_language(c.languages), c.picked);
    }
}

TEST(SpeechJoin, joins_in_index_order_with_one_space_empty_texts_included) {
    using V = std::vector<std::string>;
    // The empty text still gets its separators, which leaves two spaces in the middle. At the ends
    // such spaces are trimmed, as the next case shows.
    EXPECT_EQ(join_chunk_texts(V{"first", "", "third"}), "first  third");
    EXPECT_EQ(join_chunk_texts(V{"", "second", ""}), "second");
    EXPECT_EQ(join_chunk_texts(V{"", ""}), "");
    EXPECT_EQ(join_chunk_texts(V{}), "");
}

TEST(BoundedPool, runs_every_task_once_with_at_most_the_given_threads) {
    constexpr std::size_t kCount = 7;
    std::vector<int> runs(kCount, 0);
    std::atomic<int> running{0};
    std::atomic<int> peak{0};
    run_bounded(kCount, 3, [&](std::size_t i) {
        const int now = ++running;
        int seen = peak.load();
        // Raises the peak without a lock. A failed exchange loads the current peak into seen, so
        // the loop ends once this count is stored or another thread has stored one at least as
        // high.
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
        // Early tasks take longest, so later ones finish first.
        std::this_thread::sleep_for(std::chrono::milliseconds(5 * (kCount - i)));
        // Each task touches only its own element, so the plain vector needs no lock.
        runs[i]++;
        --running;
    });
    // Can be read at once because run_bounded() returns only after its tasks are done.
    EXPECT_EQ(runs, std::vector<int>(kCount, 1));
    // Only the upper limit is certain; whether three tasks really overlap depends on the
    // scheduler.
    EXPECT_LE(peak.load(), 3);
}

TEST(BoundedPool, rethrows_the_lowest_failure_after_every_task_finished) {
    std::atomic<int> finished{0};
    try {
        run_bounded(5, 3, [&](std::size_t i) {
            // Counted before the throw, so the two failing tasks are included in the five.
            finished++;
            if (i == 1 || i == 3) {
                throw std::runtime_error("task " + std::to_string(i));
            }
        });
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        // Task 3 may fail earlier in time, but the lowest index decides which exception the caller
        // sees.
        EXPECT_STREQ(e.what(), "task 1");
    }
    // A failure does not cancel the tasks that are still waiting.
    EXPECT_EQ(finished.load(), 5);
}
