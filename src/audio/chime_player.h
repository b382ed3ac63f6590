#pragma once

#include <memory>

#include "audio/chord.h"

namespace tavaro::audio {

// Plays chimes on the default output device without waiting for them. One
// chime at a time: a new one cuts off the one still playing. Needs an
// initialised PortAudio; call close() before PortAudio is terminated.
// UI thread only.
class ChimePlayer final {
  public:
    ChimePlayer();
    ~ChimePlayer();
    ChimePlayer(const ChimePlayer&) = delete;
    ChimePlayer& operator=(const ChimePlayer&) = delete;

    // Starts `clip` at CHIME_SAMPLE_RATE and returns at once. `clip` must stay
    // alive until the next play() or close(). Throws PortAudioError (or
    // std::runtime_error when there is no output device) when playback
    // cannot start.
    void play(const Clip& clip);

    // Stops and closes the current chime's stream, if any.
    void close() noexcept;

  private:
    struct Playback;
    std::unique_ptr<Playback> current_;
};

}  // namespace tavaro::audio
