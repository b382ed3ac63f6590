/*
 * Holds the speech engine in use and hands out route objects that look it up afresh for each
 * request. use() installs a Whisper engine and report() records progress, both under the mutex
 * that the readers also take. Without a Whisper engine the English route turns to the fallback,
 * while the languages route throws an error worded from the recorded state. The routes refer back
 * to the LocalSpeech that made them, so it must outlive them.
 */
#include "server/local_speech.h"

#include <utility>

namespace tavaro::server {

namespace {

// Owns neither pointer nor reference: the fallback belongs to LocalSpeech and may be null, in
// which case a request without a Whisper engine throws.
class EnglishRoute final : public SpeechBackend {
  public:
    explicit EnglishRoute(LocalSpeech& speech, SpeechBackend* fallback)
        : speech_(speech), fallback_(fallback) {}
    SttAnswer transcribe(const SttRequest& request) override {
        // The copied shared_ptr keeps this engine alive until transcribe returns, even if use()
        // replaces it meanwhile. The mutex is held only for the copy, so a long transcription does
        // not block other requests.
        if (const auto engine = speech_.whisper()) {
            return engine->transcribe(request);
        }
        if (fallback_ == nullptr) {
            const auto status = speech_.status();
            throw SpeechUnavailableError(
                "no speech engine is ready on this server" +
                    (status.message.empty() ? std::string() : ": " + status.message),
                status.state != LocalSpeech::State::failed);
        }
        return fallback_->transcribe(request);
    }

  private:
    LocalSpeech& speech_;
    SpeechBackend* fallback_;
};

class LanguagesRoute final : public SpeechBackend {
  public:
    explicit LanguagesRoute(LocalSpeech& speech) : speech_(speech) {}
    SttAnswer transcribe(const SttRequest& request) override {
        if (const auto engine = speech_.whisper()) {
            return engine->transcribe(request);
        }
        const auto status = speech_.status();
        // The four states on the way to a loaded model pass true and name the state and model.
        // States off and failed reach the default branch, which passes false and adds the recorded
        // message if there is one.
        switch (status.state) {
            case LocalSpeech::State::waiting:
            case LocalSpeech::State::downloading:
            case LocalSpeech::State::converting:
            case LocalSpeech::State::loading:
                throw SpeechUnavailableError(
                    "the speech model for other languages is not ready yet (" +
                        std::string(to_string(status.state)) + " " + status.model + ")",
                    true);
            default:
                throw SpeechUnavailableError(
                    "no speech model for other languages is installed on this server" +
                        (status.message.empty() ? std::string() : " (" + status.message + ")") +
                        "; pull one with `tavaro-server models pull`, or start the server with "
                        "--stt-upstream-url",
                    false);
        }
    }

  private:
    LocalSpeech& speech_;
};

}  // namespace

const char* to_string(LocalSpeech::State state) {
    switch (state) {
        case LocalSpeech::State::off:
            return "off";
        case LocalSpeech::State::waiting:
            return "waiting";
        case LocalSpeech::State::downloading:
            return "downloading";
        case LocalSpeech::State::converting:
            return "converting";
        case LocalSpeech::State::loading:
            return "loading";
        case LocalSpeech::State::ready:
            return "ready";
        case LocalSpeech::State::failed:
            return "failed";
    }
    // Reached only with a value outside the enumeration. Leaving default out of the switch lets
    // compilers warn when a new state has no case.
    return "off";
}

LocalSpeech::LocalSpeech(std::unique_ptr<SpeechBackend> fallback)
    : fallback_(std::move(fallback)) {}

// State and engine change under one lock, so a reader never sees ready before the engine is there.
// The model name stays as the last report() set it.
void LocalSpeech::use(std::shared_ptr<WhisperSpeech> engine) {
    std::lock_guard lock(mutex_);
    status_.state = State::ready;
    status_.message.clear();
    whisper_ = std::move(engine);
}

// Replaces all three fields, so leaving out the message clears the previous one. The engine is
// untouched: a loaded model goes on answering even after failed is reported.
void LocalSpeech::report(State state, const std::string& model, const std::string& message) {
    std::lock_guard lock(mutex_);
    status_.state = state;
    status_.model = model;
    status_.message = message;
}

LocalSpeech::Status LocalSpeech::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

std::shared_ptr<WhisperSpeech> LocalSpeech::whisper() const {
    std::lock_guard lock(mutex_);
    return whisper_;
}

std::string LocalSpeech::english_engine() const {
    // whisper() locks the mutex itself, and std::mutex is not recursive, so it must not be held
    // here. fallback_ needs no lock because it is set only in the constructor.
    if (whisper()) {
        return "whisper";
    }
    return fallback_ ? "pocketsphinx" : "none";
}

std::unique_ptr<SpeechBackend> LocalSpeech::english_route() {
    return std::make_unique<EnglishRoute>(*this, fallback_.get());
}

std::unique_ptr<SpeechBackend> LocalSpeech::languages_route() {
    return std::make_unique<LanguagesRoute>(*this);
}

}  // namespace tavaro::server
