// Load time of corrections.json with 50,000 and 1,000,000 user entries:
// the store's reader (parse on its worker and merge with the built-in
// table), the whole
// table built for use, and, as the same-run baseline, nlohmann's ordered
// parse that the store used before (50,000 only: it is quadratic).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "textfix/corrections_store.h"

namespace {

using tavaro::textfix::CorrectionsStore;

std::filesystem::path corrections_file(std::int64_t entries) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("tavaro-corrections-bench-" + std::to_string(::getpid()) + "-" +
                       std::to_string(entries) + ".json");
    if (!std::filesystem::exists(path)) {
        std::ofstream out(path, std::ios::binary);
        out << "{";
        for (std::int64_t i = 0; i < entries; ++i) {
            out << (i ? ",\n  " : "\n  ") << "\"wrong word " << i << "\": \"Right Word " << i
                << "\"";
        }
        out << "\n}";
    }
    return path;
}

void load_corrections(benchmark::State& state) {
    const auto path = corrections_file(state.range(0));
    for (auto _ : state) {
        CorrectionsStore store(path);
        benchmark::DoNotOptimize(store.load_corrections());
    }
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path));
}
BENCHMARK(load_corrections)
    ->Arg(50'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void build_table(benchmark::State& state) {
    const auto path = corrections_file(state.range(0));
    for (auto _ : state) {
        CorrectionsStore store(path);
        store.wait_until_idle();
        benchmark::DoNotOptimize(store.table());
    }
}
BENCHMARK(build_table)->Arg(50'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(1);

void ordered_parse_baseline(benchmark::State& state) {
    const auto path = corrections_file(state.range(0));
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string bytes = text.str();
    for (auto _ : state) {
        benchmark::DoNotOptimize(nlohmann::ordered_json::parse(bytes));
    }
}
BENCHMARK(ordered_parse_baseline)->Arg(50'000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
