// The clean-up runs between the last speech answer and the paste, so its cost
// is latency the user feels. Target: a 1,000-word Transcribe chain under 1 ms.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "textfix/corrections_store.h"
#include "textfix/fillers.h"
#include "textfix/indian_numbers.h"
#include "textfix/punctuation.h"

namespace {

using namespace tavaro::textfix;

// A dictation-like transcript of about `words` words with correction keys,
// amounts, fillers and spoken punctuation mixed into ordinary speech.
std::string transcript(int words) {
    // Words are drawn one by one, so a phrase such as "full stop" appears only where both halves
    // happen to follow each other.
    const std::vector<std::string> pieces = {
        "so",       "i",      "think",   "we",     "should", "order",  "from",  "swiggy", "tonight",
        "and",      "pay",    "with",    "phone",  "pe",     "or",     "upi",   "um",     "the",
        "budget",   "is",     "fifteen", "lakh",   "rupees", "for",    "the",   "whole",  "project",
        "comma",    "you",    "know",    "and",    "then",   "we",     "meet",  "on",     "google",
        "meet",     "full",   "stop",    "my",     "aadhar", "card",   "and",   "hdfc",   "account",
        "are",      "linked", "uh",      "the",    "new",    "office", "costs", "2.5",    "crores",
        "question", "mark",   "send",    "it",     "on",     "whats",  "app",   "new",    "line",
        "please",   "check",  "the",     "github", "repo",   "and",    "the",   "jira",   "ticket",
        "today",
    };
    // The fixed seed and the plain modulo below give the same text on every run, as the standard
    // fixes this generator's output. The 30-word text is thus the beginning of the 1,000-word one,
    // and benchmarks of equal length work on equal input.
    std::mt19937 rng(7);
    std::string s;
    for (int i = 0; i < words; ++i) {
        if (i > 0) {
            s += ' ';
        }
        s += pieces[rng() % pieces.size()];
    }
    return s;
}

// Each step reads the previous step's output, in the same order as the pipeline benchmark:
// punctuation, fillers, numbers, corrections. Changing the order changes what later steps see.
std::string chain(const std::string& text, const CorrectionTable& table) {
    std::string s = apply_punctuation_commands(text);
    s = strip_fillers(s);
    s = format_indian_numbers(s);
    return table.apply(s);
}

void report(benchmark::State& state, int words) {
    // The rate flag divides by the elapsed time and the invert flag turns the result over, giving
    // seconds per word. For example, 1,000 passes over 1,000 words in 0.5 s are 2,000,000 words
    // per second, shown as 500 ns. Call it after the loop, when the iteration count is complete.
    state.counters["per_word"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * words,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void bm_apply_corrections(benchmark::State& state) {
    const int words = static_cast<int>(state.range(0));
    const std::string text = transcript(words);
    // Built ahead of the loop, so its cost is left out here; bm_build_correction_table measures
    // construction.
    const auto table = default_correction_table();
    for (auto _ : state) {
        benchmark::DoNotOptimize(table->apply(text));
    }
    report(state, words);
}

// Uses the same text and table as bm_apply_corrections, so the two results differ only by the
// method called.
void bm_apply_corrections_direct(benchmark::State& state) {
    const int words = static_cast<int>(state.range(0));
    const std::string text = transcript(words);
    const auto table = default_correction_table();
    for (auto _ : state) {
        benchmark::DoNotOptimize(table->apply_reference(text));
    }
    report(state, words);
}

void bm_transcribe_chain(benchmark::State& state) {
    const int words = static_cast<int>(state.range(0));
    const std::string text = transcript(words);
    const auto table = default_correction_table();
    for (auto _ : state) {
        // The result is handed to DoNotOptimize so the compiler cannot drop the work.
        benchmark::DoNotOptimize(chain(text, *table));
    }
    report(state, words);
}

void bm_build_correction_table(benchmark::State& state) {
    // Merged once with no user corrections, which keeps the merge out of the timing.
    const CorrectionList merged = merge_user_corrections({});
    for (auto _ : state) {
        // Constructed and destroyed in each pass, so both costs are in the figure.
        CorrectionTable table(merged);
        benchmark::DoNotOptimize(&table);
    }
}

}  // namespace

BENCHMARK(bm_apply_corrections)->Arg(30)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(bm_apply_corrections_direct)->Arg(30)->Arg(1000)->Unit(benchmark::kMicrosecond);
// Results print in microseconds, so the 1 ms target reads as 1,000 on the longer text.
BENCHMARK(bm_transcribe_chain)->Arg(30)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(bm_build_correction_table)->Unit(benchmark::kMicrosecond);

namespace {
// Where the chain's time goes, step by step, on the 1,000-word transcript.
void bm_chain_step(benchmark::State& state) {
    // Indexed by the benchmark argument, so the order must match the switch below and the
    // registered range.
    static const char* const names[] = {"punctuation", "strip_fillers", "indian_numbers"};
    state.SetLabel(names[state.range(0)]);
    const std::string text = transcript(1000);
    // The inputs of the later steps are prepared outside the loop, so each case times one step on
    // the text the chain would give it.
    const std::string punct = apply_punctuation_commands(text);
    const std::string fill = strip_fillers(punct);
    for (auto _ : state) {
        switch (state.range(0)) {
            case 0:
                benchmark::DoNotOptimize(apply_punctuation_commands(text));
                break;
            case 1:
                benchmark::DoNotOptimize(strip_fillers(punct));
                break;
            default:
                benchmark::DoNotOptimize(format_indian_numbers(fill));
                break;
        }
    }
}
}  // namespace
// DenseRange includes both ends: 0, 1 and 2, one run per name. A wider range needs another name
// and case.
BENCHMARK(bm_chain_step)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
