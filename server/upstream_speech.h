#pragma once

#include <string>

#include "server/speech_backend.h"
#include "server/upstream_client.h"

namespace tavaro::server {

// /stt-en through an OpenAI-compatible /audio/transcriptions endpoint
// (verbose_json, for the language and the segments' no_speech_prob).
class UpstreamTranscription final : public SpeechBackend {
  public:
    UpstreamTranscription(UpstreamClient client, std::string model);
    SttAnswer transcribe(const SttRequest& request) override;

  private:
    UpstreamClient client_;
    std::string model_;
};

// /stt forwarded as it came: the file and the model, language_code and mode
// fields, to an endpoint that answers with a "transcript".
class FormForwardingSpeech final : public SpeechBackend {
  public:
    explicit FormForwardingSpeech(UpstreamClient client);
    SttAnswer transcribe(const SttRequest& request) override;

  private:
    UpstreamClient client_;
};

}  // namespace tavaro::server
