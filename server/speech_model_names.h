#pragma once

#include <array>

namespace tavaro::server {

// The speech model that `models pull` fetches without a name, and that a
// server without --speech-model pulls at its first start.
inline constexpr const char* kDefaultSpeechModel = "openai/whisper-base";
// The choices `models list` offers besides what is installed.
inline constexpr std::array<const char*, 3> kKnownSpeechModels = {
    "openai/whisper-tiny", "openai/whisper-base", "openai/whisper-small"};

// What detection chooses among unless told otherwise: English and the
// Indian languages the app recognises that Whisper knows (it has no Odia).
inline constexpr std::array<const char*, 13> kSpeechLanguages = {
    "en", "hi", "mr", "ta", "te", "kn", "ml", "bn", "gu", "pa", "ur", "ne", "si"};

}  // namespace tavaro::server
