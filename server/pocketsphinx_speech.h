#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "server/speech_backend.h"

namespace tavaro::server {

// Offline English recognition with pocketsphinx and its generic en-us model.
// The decoder is not re-entrant, so requests take turns on it.
class PocketsphinxSpeech final : public SpeechBackend {
  public:
    // Loads the model from `model_dir` (holding en-us/, en-us.lm.bin and
    // cmudict-en-us.dict); throws with the reason when it cannot.
    explicit PocketsphinxSpeech(const std::string& model_dir);
    ~PocketsphinxSpeech() override;
    PocketsphinxSpeech(const PocketsphinxSpeech&) = delete;
    PocketsphinxSpeech& operator=(const PocketsphinxSpeech&) = delete;

    SttAnswer transcribe(const SttRequest& request) override;

  private:
    struct Decoder;
    std::unique_ptr<Decoder> decoder_;
    std::mutex mutex_;
};

// Capitalises the first letter and the pronoun "i" of the recogniser's
// all-lower-case output.
std::string tidy_hypothesis(const std::string& hyp);

}  // namespace tavaro::server
