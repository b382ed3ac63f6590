#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "server/decoder_pool.h"
#include "server/speech_backend.h"

namespace tavaro::server {

// Offline English recognition with pocketsphinx and its generic en-us model.
// A decoder is not re-entrant, so each request borrows one of a pool of
// `workers` decoders: the chunks of one dictation and the dictations of
// different users are recognised side by side, up to `max_waiting` more
// requests wait for a decoder, and any beyond are refused (SpeechBusyError).
class PocketsphinxSpeech final : public SpeechBackend {
  public:
    // Loads the model from `model_dir` (holding en-us/, en-us.lm.bin and
    // cmudict-en-us.dict) once, to check it; throws with the reason when it
    // cannot. The other decoders load when the load first needs them.
    explicit PocketsphinxSpeech(const std::string& model_dir, int workers = 1, int max_waiting = 4);
    ~PocketsphinxSpeech() override;  // waits for a model load under way
    PocketsphinxSpeech(const PocketsphinxSpeech&) = delete;
    PocketsphinxSpeech& operator=(const PocketsphinxSpeech&) = delete;

    SttAnswer transcribe(const SttRequest& request) override;

    int workers() const { return decoders_.size(); }
    int max_waiting() const { return decoders_.max_waiting(); }

  private:
    struct Decoder;
    static std::unique_ptr<Decoder> load(const std::string& model_dir);
    DecoderPool<Decoder> decoders_;
    // Loads a few more decoders once speech is first asked for, so that a
    // chunk finds idle ones to share its pieces with.
    std::once_flag warm_once_;
    std::thread warm_;
};

// Capitalises the first letter and the pronoun "i" of the recogniser's
// all-lower-case output.
std::string tidy_hypothesis(const std::string& hyp);

}  // namespace tavaro::server
