#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "server/speech_backend.h"
#include "server/whisper_speech.h"

namespace tavaro::server {

// Speech recognised on this machine. pocketsphinx answers /stt-en until a
// Whisper model is loaded; from then on the model answers /stt-en and /stt.
// The model may arrive while the server runs (downloaded and converted in
// the background), so the engine behind a route can change between two
// requests; a request keeps the engine it started with.
class LocalSpeech final {
  public:
    enum class State { off, waiting, downloading, converting, loading, ready, failed };
    struct Status {
        State state = State::off;
        std::string model;    // the hub name or path asked for
        std::string message;  // what went wrong, or what is under way
    };

    // `fallback` may be null when pocketsphinx is not there.
    explicit LocalSpeech(std::unique_ptr<SpeechBackend> fallback);
    LocalSpeech(const LocalSpeech&) = delete;
    LocalSpeech& operator=(const LocalSpeech&) = delete;

    // Puts the model in front; the requests under way finish on the engine
    // they have.
    void use(std::shared_ptr<WhisperSpeech> engine);
    void report(State state, const std::string& model, const std::string& message = {});

    Status status() const;
    std::shared_ptr<WhisperSpeech> whisper() const;
    bool has_fallback() const { return fallback_ != nullptr; }
    // "whisper", "pocketsphinx" or "none": what /stt-en answers with now.
    std::string english_engine() const;

    // The routes' faces of this one engine: /stt-en, and /stt (which has
    // nothing to answer with until the model is in).
    std::unique_ptr<SpeechBackend> english_route();
    std::unique_ptr<SpeechBackend> languages_route();

  private:
    std::unique_ptr<SpeechBackend> fallback_;
    mutable std::mutex mutex_;
    std::shared_ptr<WhisperSpeech> whisper_;
    Status status_;
};

const char* to_string(LocalSpeech::State state);

}  // namespace tavaro::server
