#pragma once

namespace tavaro::platform {

// The sound system's client libraries print dozens of lines to standard error
// while PortAudio probes its host APIs (ALSA's missing cards, JACK's missing
// server). Routes those messages nowhere. Call before Pa_Initialize; safe to
// call again. Libraries that are not loaded are left alone.
void silence_audio_backend_noise() noexcept;

// While one exists, standard error goes nowhere: PortAudio's own host-API
// diagnostics ("Expression ... failed") are printed straight to it and no
// handler reaches them. Wrap only the PortAudio calls themselves, so the
// program's own lines still show. Any thread; nests; a failure to redirect
// leaves standard error as it was.
class QuietStandardError final {
  public:
    QuietStandardError() noexcept;
    ~QuietStandardError();
    QuietStandardError(const QuietStandardError&) = delete;
    QuietStandardError& operator=(const QuietStandardError&) = delete;
};

}  // namespace tavaro::platform
