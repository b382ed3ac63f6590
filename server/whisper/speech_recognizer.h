#pragma once

// The offline speech engine: OpenAI's Whisper models run on ggml's CPU
// backend. Everything the server needs from it is in this header, so that
// another runtime could sit behind the same calls one day.
//
//   convert_model(hub_folder, "tiny.gguf", WeightType::q8_0);   // once
//   auto model = load_model("tiny.gguf");                       // shared
//   Recognizer recognizer(model);                               // per decode
//   Recognition r = recognizer.recognize(samples, {.language = "hi"});
//
// A Model is immutable and may be shared by any number of threads; a
// Recognizer holds one decode's caches and is used by one thread at a time.

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tavaro::whisper {

// A model folder or file that cannot be read, is damaged, or is of a kind
// this engine does not run.
class ModelError final : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// RecognitionOptions::cancel was set while a decode ran.
class Cancelled final : public std::runtime_error {
  public:
    Cancelled() : std::runtime_error("speech recognition was cancelled") {}
};

enum class Task { transcribe, translate };
enum class WeightType { f32, f16, q8_0, q5_0 };

struct RecognitionOptions {
    // ISO code as Whisper knows it ("en", "hi"); empty: detected from the
    // first 30 s.
    std::string language;
    Task task = Task::transcribe;
    // Detection chooses among these codes only; empty: among every
    // language the model knows. Short or synthetic speech is often heard as
    // a language nobody speaks to this product, so naming the handful its
    // users speak keeps detection on them.
    std::vector<std::string> detect_among;
    // Keeps a transcript in the language's own script: for a language not
    // written in Latin letters (Hindi, Tamil, Urdu ...), tokens with Latin
    // letters are never chosen. Small models otherwise answer a forced
    // Hindi in romanized words.
    bool native_script = false;
    // Threads for this decode; 0: default_threads().
    int threads = 0;
    // Checked between decoder steps and inside the encoder; once set,
    // recognize() throws Cancelled.
    const std::atomic<bool>* cancel = nullptr;
};

struct Segment {
    double start_s = 0;
    double end_s = 0;
    std::string text;
};

// Where a decode's time went, for logs and benchmarks.
struct Timings {
    double features_s = 0;
    double encoder_s = 0;
    double decoder_s = 0;
};

struct Recognition {
    std::string text;                 // trimmed UTF-8, the windows' texts joined
    std::string language;             // the code decoded with (detected or forced)
    double language_probability = 0;  // 1 when forced
    double no_speech_prob = 0;        // the model's own estimate, first window
    std::vector<Segment> segments;    // one per 30 s window
    std::vector<int> tokens;          // every token decoded after the prompts, all windows
    Timings timings;
};

class Model;

// Reads a GGUF file written by convert_model; throws ModelError.
std::shared_ptr<const Model> load_model(const std::filesystem::path& gguf);

// Writes one GGUF file from a Hugging Face model folder (config.json,
// model.safetensors, vocab.json, added_tokens.json, generation_config.json,
// preprocessor_config.json). The file appears complete or not at all.
// Throws ModelError.
void convert_model(const std::filesystem::path& hub_folder, const std::filesystem::path& gguf_out,
                   WeightType weights);

class Recognizer final {
  public:
    explicit Recognizer(std::shared_ptr<const Model> model);
    ~Recognizer();
    Recognizer(const Recognizer&) = delete;
    Recognizer& operator=(const Recognizer&) = delete;

    // 16 kHz mono samples in [-1, 1]. Throws Cancelled, or std::runtime_error
    // for an unknown language.
    Recognition recognize(std::span<const float> samples_16k_mono,
                          const RecognitionOptions& options);

    // Bytes this recognizer holds beside the shared model (caches and work
    // buffers), for sizing a pool of them.
    size_t memory_bytes() const;

  private:
    class Engine;
    std::unique_ptr<Engine> engine_;
};

// "hi" -> "hindi", as Whisper names its languages (lower case); empty for
// a code Whisper does not know.
std::string language_name(std::string_view code);

// True for a language written in a script other than Latin letters ("hi",
// "ta", "ur", "ru" ...).
bool uses_non_latin_script(std::string_view code);

// False when this CPU lacks what the ggml build needs (AVX2, FMA, F16C);
// callers then keep their other engine.
bool cpu_supported();

// Threads a decode uses when RecognitionOptions::threads is 0.
int default_threads();

}  // namespace tavaro::whisper
