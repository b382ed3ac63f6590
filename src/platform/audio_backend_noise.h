#pragma once

namespace tavaro::platform {

// The sound system's client libraries print dozens of lines to standard error
// while PortAudio probes its host APIs (ALSA's missing cards, JACK's missing
// server). Routes those messages nowhere. Call before Pa_Initialize; safe to
// call again. Libraries that are not loaded are left alone.
void silence_audio_backend_noise() noexcept;

}  // namespace tavaro::platform
