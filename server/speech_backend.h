#pragma once

#include <string>

namespace tavaro::server {

struct SttRequest {
    std::string audio;  // the uploaded WAV file
    std::string filename = "input.wav";
    std::string content_type = "audio/wav";
    // The language /stt-en is to transcribe in ("hi"), instead of detecting
    // one; empty to detect. Backends that cannot be told ignore it.
    std::string language;
    // Only /stt sends these.
    std::string model;
    std::string language_code;
    std::string mode;
};

struct SttAnswer {
    std::string transcript;
    std::string language;
    double no_speech_prob = 0.0;
};

// What stands behind /stt-en or /stt. Throws AudioFormatError for audio it
// cannot read and UpstreamError for a failing upstream; anything else is a
// server fault.
class SpeechBackend {
  public:
    virtual ~SpeechBackend() = default;
    virtual SttAnswer transcribe(const SttRequest& request) = 0;
};

}  // namespace tavaro::server
