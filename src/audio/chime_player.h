#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "audio/chord.h"

namespace tavaro::audio {

// Plays chimes on the default output device without the caller waiting for
// the device: a thread of its own opens one output stream, keeps it open
// between chimes and starts it anew for each one, so neither a press nor a
// stop opens an audio connection. One chime at a time: a new one cuts off
// the one still playing. Needs an initialised PortAudio; call close()
// before PortAudio is terminated. Called on the UI thread.
class ChimePlayer final {
  public:
    // Told why a chime could not play, on the player's thread.
    using FailureSink = std::function<void(const std::string& why)>;

    explicit ChimePlayer(FailureSink on_failure = {});
    ~ChimePlayer();
    ChimePlayer(const ChimePlayer&) = delete;
    ChimePlayer& operator=(const ChimePlayer&) = delete;

    // Opens the output stream ahead of the first chime; returns at once.
    // A failure is only retried at the next play.
    void prepare();

    // Starts `clip` at CHIME_SAMPLE_RATE and returns at once; a failure to
    // play goes to the failure sink. `clip` must stay alive until the next
    // play() or close().
    void play(const Clip& clip);

    // Stops and closes the output stream; returns once it is closed.
    void close() noexcept;

  private:
    struct Output;
    enum class Command { none, prepare, play, close };

    void run();
    void ensure_thread();

    FailureSink on_failure_;
    std::mutex mutex_;
    std::condition_variable changed_;
    Command command_ = Command::none;
    const Clip* clip_ = nullptr;
    std::size_t closes_done_ = 0;
    bool quit_ = false;
    std::unique_ptr<Output> output_;  // the player thread's alone
    std::thread thread_;
};

}  // namespace tavaro::audio
