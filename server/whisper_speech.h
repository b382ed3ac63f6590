#pragma once

#include <memory>
#include <string>
#include <vector>

#include "server/decoder_pool.h"
#include "server/speech_backend.h"
#include "server/whisper/speech_recognizer.h"

namespace tavaro::server {

// A language code of /stt ("hi-IN", "od-IN", "en-IN") as the recogniser
// knows it ("hi", "or", "en"); empty when it names no language the model has.
std::string recognizer_language(const std::string& language_code);

// How many decodes run at once and with how many threads each, for a
// machine with `cores` cores; a value asked for (above 0) is kept. One
// dictation's stop waits on a single decode, so each gets up to four
// threads; ggml's threads spin while they wait for each other, so more
// threads than free cores is far slower than fewer, and beyond four the
// encoder gains little. The cores left over serve the chunks that a
// dictation and other users send side by side.
struct SpeechThreads {
    int workers = 1;
    int threads = 1;
};
SpeechThreads plan_speech_threads(int cores, int workers_asked, int threads_asked);

// Speech recognised on this machine by a Whisper model: /stt-en (English or
// any language, detected or forced) and /stt (a language's own script, or
// English in translate mode). One loaded model is shared by a pool of
// `workers` recognisers, each decoding with `threads` threads; up to
// `max_waiting` requests wait for one (SpeechBusyError beyond).
class WhisperSpeech final : public SpeechBackend {
  public:
    WhisperSpeech(std::shared_ptr<const whisper::Model> model, std::string model_name, int workers,
                  int threads, int max_waiting, std::vector<std::string> detect_among = {});
    WhisperSpeech(const WhisperSpeech&) = delete;
    WhisperSpeech& operator=(const WhisperSpeech&) = delete;

    SttAnswer transcribe(const SttRequest& request) override;

    const std::string& model_name() const { return model_name_; }
    int workers() const { return recognizers_.size(); }
    int threads() const { return threads_; }

  private:
    std::shared_ptr<const whisper::Model> model_;
    std::string model_name_;
    int threads_;
    std::vector<std::string> detect_among_;
    DecoderPool<whisper::Recognizer> recognizers_;
};

}  // namespace tavaro::server
