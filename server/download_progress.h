#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace tavaro::server {

enum class DownloadState { idle, downloading, verifying, converting, ready, failed };

// The word used for a state on the terminal and in JSON ("downloading").
const char* state_name(DownloadState state);

// One moment of a model pull, as the terminal and GET /models show it.
struct DownloadSnapshot {
    DownloadState state = DownloadState::idle;
    std::string model;  // "openai/whisper-base"
    std::string file;   // the file being fetched, checked or made
    // Over the whole pull, counting what an earlier run left to resume.
    std::uint64_t bytes_done = 0;
    std::uint64_t bytes_total = 0;
    std::uint64_t file_bytes_done = 0;
    std::uint64_t file_bytes_total = 0;
    double rate = 0;                     // bytes per second over the last few seconds
    std::optional<double> seconds_left;  // unknown while nothing arrives
    std::string message;                 // why it failed, or what was done
};

// What one pull has done so far: written by the thread that pulls, read by
// any other (the HTTP route, the terminal display). Cancelling is for good:
// a server that is stopping cancels the pull it started, and every later
// pull through the same object fails at once.
class DownloadProgress final {
  public:
    using Clock = std::chrono::steady_clock;
    using Listener = std::function<void(const DownloadSnapshot&)>;

    explicit DownloadProgress(std::function<Clock::time_point()> now = Clock::now);

    // Called on the pulling thread after every change, outside the lock;
    // set it before the pull starts.
    void set_listener(Listener listener);

    void start(const std::string& model);
    // The bytes of every file to fetch, and how many of them are on the disk.
    void set_total(std::uint64_t bytes_total, std::uint64_t bytes_present);
    void begin_file(const std::string& file, std::uint64_t size, std::uint64_t present);
    void add_bytes(std::uint64_t n);
    // The server ignored the range asked for: the file starts again.
    void restart_file();
    void set_state(DownloadState state, const std::string& file);
    void finish(const std::string& message);
    void fail(const std::string& message);

    void cancel() { cancelled_ = true; }
    bool cancelled() const { return cancelled_; }

    DownloadSnapshot snapshot() const;

  private:
    struct Sample {
        Clock::time_point at;
        std::uint64_t bytes = 0;
    };

    DownloadSnapshot snapshot_locked() const;
    void notify();
    void reset_rate_locked();

    std::function<Clock::time_point()> now_;
    std::atomic<bool> cancelled_{false};
    mutable std::mutex mutex_;
    DownloadSnapshot current_;
    // Bytes received by this process (not the resumed ones), for the rate.
    std::uint64_t received_ = 0;
    std::deque<Sample> samples_;
    Listener listener_;
};

}  // namespace tavaro::server
