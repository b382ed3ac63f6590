#include "platform/audio_backend_noise.h"

namespace tavaro::platform {

// PortAudio's Windows host APIs print nothing while probing.
void silence_audio_backend_noise() noexcept {}

}  // namespace tavaro::platform
