#pragma once

#include <stdexcept>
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

// A request the speech engine cannot serve as asked (a language it does not
// know): answered 400.
class SpeechRequestError : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

// No engine stands behind the route right now: answered 503 with
// Retry-After while `temporary` (a model still downloading or loading),
// else 501.
class SpeechUnavailableError : public std::runtime_error {
  public:
    SpeechUnavailableError(const std::string& message, bool is_temporary)
        : std::runtime_error(message), temporary(is_temporary) {}
    bool temporary;
};

// What stands behind /stt-en or /stt. Throws AudioFormatError for audio it
// cannot read, SpeechRequestError and SpeechUnavailableError as above,
// SpeechBusyError when every decoder is taken and UpstreamError for a
// failing upstream; anything else is a server fault.
class SpeechBackend {
  public:
    virtual ~SpeechBackend() = default;
    virtual SttAnswer transcribe(const SttRequest& request) = 0;
};

}  // namespace tavaro::server
