#include "platform/audio_backend_noise.h"

namespace tavaro::platform {

// PortAudio's Windows host APIs print nothing while probing.
void silence_audio_backend_noise() noexcept {}

// The shipped program has no console to keep quiet.
QuietStandardError::QuietStandardError() noexcept = default;
QuietStandardError::~QuietStandardError() = default;

}  // namespace tavaro::platform
