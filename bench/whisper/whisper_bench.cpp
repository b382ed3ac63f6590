// Speed of the offline speech engine: conversion, GGUF size and load time,
// then log-mel features, encoder and decoder for 5 s and 30 s of speech at 2
// threads and at every core, with the real-time factor. Prints figures,
// asserts nothing.
//
//   tavaro_whisper_bench [tiny,base,small] [q8_0,f16]
//
// Model folders: $TAVARO_WHISPER_HUB_DIR/openai--whisper-<name> (default
// the tests' model cache, ${TAVARO_CACHE:-~/.cache/tavaro}/test-models),
// as `tavaro-server --models-dir DIR models pull openai/whisper-<name>`
// leaves them.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server/wav_audio.h"
#include "server/whisper/speech_recognizer.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using tavaro::whisper::Recognition;
using tavaro::whisper::RecognitionOptions;
using tavaro::whisper::Recognizer;
using tavaro::whisper::WeightType;

// Seconds on the monotonic clock, counted from an arbitrary point: only the difference between two
// calls means anything, and a change of the wall clock cannot distort it.
double now_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Items are taken exactly as typed, spaces included. "a,,b" yields an empty middle item, a
// trailing comma adds nothing, and an empty string yields an empty list, which leaves main's loop
// with no work.
std::vector<std::string> split(const std::string& s) {
    std::vector<std::string> out;
    std::stringstream in(s);
    std::string item;
    while (std::getline(in, item, ',')) {
        out.push_back(item);
    }
    return out;
}

fs::path hub_dir() {
    if (const char* dir = std::getenv("TAVARO_WHISPER_HUB_DIR")) {
        return dir;
    }
    return TAVARO_TEST_MODELS;
}

// Only the samples are passed on, not the file's rate; speech() and main count on 16,000 samples a
// second.
std::vector<float> wav(const std::string& name) {
    const fs::path path = fs::path(TAVARO_SOURCE_DIR) / "tests/server/data/whisper" / name;
    return tavaro::server::decode_wav(tavaro::test::read_file(path)).samples;
}

// Dictation without repeats (a repeated sentence invites the model to
// repeat it once more, which measures the loop guard instead): the
// paragraph, then the two short sentences, cut or padded with silence to
// `seconds`.
std::vector<float> speech(double seconds) {
    std::vector<float> out;
    // The 5 s clip skips the paragraph and starts with the short sentences, so these are not cut
    // off behind it.
    if (seconds > 10) {
        out = wav("en_paragraph.wav");
    }
    for (const char* name : {"en_report.wav", "en_call.wav"}) {
        const std::vector<float> next = wav(name);
        out.insert(out.end(), next.begin(), next.end());
    }
    // One call does both the cutting and the padding: 5 s becomes exactly 80,000 samples and 30 s
    // becomes 480,000, with zeros as the silence.
    out.resize(static_cast<size_t>(seconds * 16000), 0.0F);
    return out;
}

// The baseline the FFT is measured against: every bin of every frame as a
// direct sum (what a precomputed 400-point DFT matrix costs).
double direct_dft_seconds(const std::vector<float>& samples) {
    constexpr int kFft = 400;
    // A real signal's spectrum is mirrored, so 201 of the 400 bins carry all of it.
    constexpr int kBins = kFft / 2 + 1;
    // Both tables are filled before the clock starts, so the figure covers the sums alone and no
    // sine or cosine calls.
    std::vector<double> cosines(kFft * kBins);
    std::vector<double> sines(kFft * kBins);
    for (int k = 0; k < kBins; ++k) {
        for (int i = 0; i < kFft; ++i) {
            const double phase = 2 * std::numbers::pi * k * i / kFft;
            cosines[static_cast<size_t>(k * kFft + i)] = std::cos(phase);
            sines[static_cast<size_t>(k * kFft + i)] = std::sin(phase);
        }
    }
    // Frames start 160 samples apart, so the last one reads up to sample 299 * 160 + 400 = 48,240.
    // The input must be at least that long; nothing here checks it.
    constexpr int kFrames = 300;
    double sink = 0;
    const double start = now_s();
    for (int f = 0; f < kFrames; ++f) {
        const float* x = samples.data() + static_cast<size_t>(f) * 160;
        for (int k = 0; k < kBins; ++k) {
            double re = 0;
            double im = 0;
            for (int i = 0; i < kFft; ++i) {
                re += x[i] * cosines[static_cast<size_t>(k * kFft + i)];
                im += x[i] * sines[static_cast<size_t>(k * kFft + i)];
            }
            sink += re * re + im * im;
        }
    }
    // Scaled from the 300 frames measured to the 3,000 that 30 s holds (480,000 / 160), so 0.05 s
    // measured is returned as 0.5 s.
    const double elapsed = (now_s() - start) * 3000 / kFrames;
    // Using the sum in the result keeps the compiler from dropping the loops as dead code. It adds
    // up squares, so ordinary samples give the positive time.
    return sink >= 0 ? elapsed : -elapsed;
}

}  // namespace

int main(int argc, char** argv) {
    // Figures appear as they are measured, also when piped to a file.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    const std::vector<std::string> models = split(argc > 1 ? argv[1] : "tiny,base,small");
    const std::vector<std::string> types = split(argc > 2 ? argv[2] : "q8_0,f16");
    // hardware_concurrency() may return 0 when the count is unknown; at least one thread is then
    // used.
    const int cores = static_cast<int>(std::max(1U, std::thread::hardware_concurrency()));
    const std::vector<float> five = speech(5);
    const std::vector<float> thirty = speech(30);
    const tavaro::test::TempDir dir;
    std::printf(
        "cores %d, default threads %d; direct DFT baseline for 30 s of frames: %.1f ms "
        "(one thread)\n",
        cores, tavaro::whisper::default_threads(), 1000 * direct_dft_seconds(thirty));
    for (const std::string& name : models) {
        const fs::path hub = hub_dir() / ("openai--whisper-" + name);
        // A model that was not pulled is reported and skipped, and the others still run.
        if (!fs::exists(hub / "model.safetensors")) {
            std::printf("%s: no model at %s\n", name.c_str(), hub.string().c_str());
            continue;
        }
        for (const std::string& type : types) {
            // f32 and q5_0 are accepted too, though the default list leaves them out; any other
            // word ends up as q8_0.
            const WeightType weights = type == "f32"    ? WeightType::f32
                                       : type == "f16"  ? WeightType::f16
                                       : type == "q5_0" ? WeightType::q5_0
                                                        : WeightType::q8_0;
            const fs::path gguf = dir / (name + "-" + type + ".gguf");
            try {
                double start = now_s();
                tavaro::whisper::convert_model(hub, gguf, weights);
                const double convert_s = now_s() - start;
                // Starts above any real load time, so the first pass always replaces it; the
                // fastest of three is kept. The previous model stays alive until the next has
                // loaded, so two are briefly in memory.
                double load_s = 1e9;
                std::shared_ptr<const tavaro::whisper::Model> model;
                for (int i = 0; i < 3; ++i) {
                    start = now_s();
                    model = tavaro::whisper::load_model(gguf);
                    load_s = std::min(load_s, now_s() - start);
                }
                std::printf("%s %s: GGUF %.1f MB, converted in %.2f s, loads in %.0f ms\n",
                            name.c_str(), type.c_str(),
                            static_cast<double>(fs::file_size(gguf)) / 1e6, convert_s,
                            1000 * load_s);
                // One recognizer serves all thread counts and both clips of this weight type.
                Recognizer recognizer(model);
                std::printf("  a recognizer holds %.0f MB beside the model\n",
                            static_cast<double>(recognizer.memory_bytes()) / 1e6);
                // The counts may coincide, for example on a two-core machine, and the same setting
                // is then measured and printed again.
                for (const int threads : {2, tavaro::whisper::default_threads(), cores}) {
                    RecognitionOptions options;
                    options.language = "en";
                    options.threads = threads;
                    (void)recognizer.recognize(five, options);  // warm caches and buffers
                    for (const auto* audio : {&five, &thirty}) {
                        // The best of two: the machine is shared.
                        Recognition best;
                        double best_s = 1e9;
                        for (int i = 0; i < 2; ++i) {
                            start = now_s();
                            Recognition r = recognizer.recognize(*audio, options);
                            const double total = now_s() - start;
                            // The whole result is kept with its time, so the stage timings and
                            // token count printed below belong to the same run as the total.
                            if (total < best_s) {
                                best_s = total;
                                best = std::move(r);
                            }
                        }
                        // The real-time factor divides by this length: 1.5 s of work on 30 s of
                        // audio prints 0.050, and below 1 is faster than speech.
                        const double audio_s = static_cast<double>(audio->size()) / 16000;
                        std::printf(
                            "  %2d threads, %2.0f s audio: features %6.1f ms, encoder %7.1f ms, "
                            "decoder %7.1f ms (%zu tokens), total %7.1f ms, RTF %.3f\n",
                            threads, audio_s, 1000 * best.timings.features_s,
                            1000 * best.timings.encoder_s, 1000 * best.timings.decoder_s,
                            best.tokens.size(), 1000 * best_s, best_s / audio_s);
                    }
                }
            } catch (const std::exception& e) {
                // A failure ends only this pair of model and type; the loop goes on with the next.
                std::printf("%s %s: %s\n", name.c_str(), type.c_str(), e.what());
            }
            // Runs after a failure too, when the file may not exist. The error_code overload
            // matters because this is outside the try block, where an exception would end the
            // program. Removing each file here keeps one GGUF on disk at a time.
            std::error_code ec;
            fs::remove(gguf, ec);
        }
    }
    return 0;
}
