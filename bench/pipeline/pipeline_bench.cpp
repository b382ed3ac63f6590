// Client-side cost of a dictation run against a proxy server that answers at
// once: from the worker's start to the first request, from the last answer
// to the paste call, and a whole 120 s run whose answers take 200 ms each,
// which shows the five chunks going out in two waves.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>

#include "pipeline/dictation_pipeline.h"
#include "pipeline/pipeline_fixture.h"
#include "pipeline/stt_rules.h"
#include "textfix/fillers.h"
#include "textfix/indian_numbers.h"
#include "textfix/punctuation.h"

using namespace tavaro;
using namespace tavaro::test;
using Clock = std::chrono::steady_clock;

namespace {

// The account code's dispatcher is a QObject; give it an application.
void ensure_app() {
    static int argc = 1;
    static char name[] = "tavaro_pipeline_bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    (void)app;
}

class TimedPaster final : public pipeline::Paster {
  public:
    void paste(const std::string&) override { at = Clock::now(); }
    Clock::time_point at;
};

// Each benchmark argument pair: seconds, sample rate.
void sizes(benchmark::internal::Benchmark* b) {
    for (const int seconds : {10, 120}) {
        for (const int rate : {16000, 48000}) {
            b->Args({seconds, rate});
        }
    }
}

std::string spoken_words(std::size_t words) {
    static const char* vocabulary[] = {"so",     "the",  "budget", "is",   "twelve", "lakh",
                                       "comma",  "and",  "we",     "need", "it",     "by",
                                       "friday", "full", "stop",   "um",   "please", "confirm"};
    std::string text;
    for (std::size_t i = 0; i < words; ++i) {
        text += (i ? " " : "") + std::string(vocabulary[i % std::size(vocabulary)]);
    }
    return text;
}

void bm_start_to_first_request(benchmark::State& state) {
    ensure_app();
    const auto seconds = static_cast<std::size_t>(state.range(0));
    const int rate = static_cast<int>(state.range(1));
    PipelineEnv env;
    env.settings.set(settings::kOutputMode, "transcribe");
    env.server.answer("/stt-en", {200, stt_en_answer("")});
    for (auto _ : state) {
        state.PauseTiming();
        auto recording = make_recording(seconds * static_cast<std::size_t>(rate), rate);
        std::optional<Clock::time_point> first;
        auto deps = env.deps();
        auto tokens = deps.tokens;
        deps.tokens = [&first, tokens](bool forced) {
            // Asked just before each request is sent.
            if (!first) {
                first = Clock::now();
            }
            return tokens(forced);
        };
        pipeline::DictationPipeline pipeline(deps);
        state.ResumeTiming();
        const auto start = Clock::now();
        pipeline.process_audio_rest(std::move(recording));
        state.SetIterationTime(std::chrono::duration<double>(*first - start).count());
    }
}
BENCHMARK(bm_start_to_first_request)->Apply(sizes)->UseManualTime()->Unit(benchmark::kMillisecond);

// From the moment the last chunk's answer is in to the paste call: the join,
// spoken punctuation, fillers, numbers and corrections of a Transcribe run,
// on a transcript as long as the recording would give (about 2.5 words a
// second).
void bm_last_answer_to_paste(benchmark::State& state) {
    ensure_app();
    const auto seconds = static_cast<std::size_t>(state.range(0));
    PipelineEnv env;
    std::vector<std::string> chunk_texts;
    for (std::size_t at = 0; at < seconds; at += 25) {
        chunk_texts.push_back(spoken_words(std::min<std::size_t>(25, seconds - at) * 5 / 2));
    }
    TimedPaster paster;
    for (auto _ : state) {
        std::string text = pipeline::join_chunk_texts(chunk_texts);
        text = textfix::apply_punctuation_commands(text);
        text = env.corrections.apply_corrections(
            textfix::format_indian_numbers(textfix::strip_fillers(text)));
        paster.paste(text + " ");
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(bm_last_answer_to_paste)->Apply(sizes)->Unit(benchmark::kMillisecond);

// A whole Transcribe run of 120 s whose every answer takes 200 ms: five
// chunks in two waves of requests take about 2 × 200 ms, not 5 × 200 ms.
void bm_whole_run_with_slow_answers(benchmark::State& state) {
    ensure_app();
    const int rate = static_cast<int>(state.range(1));
    PipelineEnv env;
    env.settings.set(settings::kOutputMode, "transcribe");
    env.server.answer("/stt-en",
                      {200, stt_en_answer(spoken_words(60)), std::chrono::milliseconds(200)});
    TimedPaster paster;
    for (auto _ : state) {
        state.PauseTiming();
        auto recording = make_recording(120 * static_cast<std::size_t>(rate), rate);
        const auto d = env.deps();
        pipeline::DictationPipeline pipeline(
            pipeline::PipelineDeps{d.proxy, d.tokens, d.send_telemetry, d.pill, paster, d.settings,
                                   d.corrections, d.paths, d.paste_retry_delay});
        state.ResumeTiming();
        const auto start = Clock::now();
        pipeline.process_audio_rest(std::move(recording));
        state.SetIterationTime(std::chrono::duration<double>(paster.at - start).count());
    }
}
BENCHMARK(bm_whole_run_with_slow_answers)
    ->Args({120, 16000})
    ->Args({120, 48000})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
