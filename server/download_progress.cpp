/*
 * Tracks how far a model pull has come and reports it to a listener. The calls that record
 * progress edit current_ under the mutex, release it, then go through notify, which hands the
 * listener a fresh snapshot. Two counts run side by side: bytes_done includes bytes resumed from
 * disk, while received_ grows only with arriving bytes and feeds samples_. Rate and time left are
 * worked out from those samples whenever a snapshot is taken. Functions ending in _locked expect
 * the mutex to be held already.
 */
#include "server/download_progress.h"

#include <algorithm>
#include <utility>

namespace tavaro::server {
namespace {

// Long enough to smooth the bursts of a network read, short enough for the
// figure to follow a connection that slows down.
constexpr auto kRateWindow = std::chrono::seconds(5);
// Bounds the deque: at ten samples a second, a five-second window holds about fifty, however small
// the network reads are.
constexpr auto kSampleSpacing = std::chrono::milliseconds(100);

}  // namespace

const char* state_name(DownloadState state) {
    switch (state) {
        case DownloadState::idle:
            return "idle";
        case DownloadState::downloading:
            return "downloading";
        case DownloadState::verifying:
            return "verifying";
        case DownloadState::converting:
            return "converting";
        case DownloadState::ready:
            return "ready";
        case DownloadState::failed:
            return "failed";
    }
    // Reached only by a value outside the enum. With no default case, a compiler that warns about
    // unhandled enumerators will point out a state added without a word here.
    return "unknown";
}

DownloadProgress::DownloadProgress(std::function<Clock::time_point()> now) : now_(std::move(now)) {}

void DownloadProgress::set_listener(Listener listener) {
    const std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
}

void DownloadProgress::start(const std::string& model) {
    {
        const std::lock_guard lock(mutex_);
        current_ = DownloadSnapshot{};
        current_.state = DownloadState::downloading;
        current_.model = model;
        reset_rate_locked();
    }
    notify();
}

// The resumed bytes go into bytes_done but not received_, so they count as progress without
// inflating the rate.
void DownloadProgress::set_total(std::uint64_t bytes_total, std::uint64_t bytes_present) {
    {
        const std::lock_guard lock(mutex_);
        current_.bytes_total = bytes_total;
        current_.bytes_done = bytes_present;
    }
    notify();
}

// Leaves bytes_done alone: set_total has already counted the part of this file that is on disk.
void DownloadProgress::begin_file(const std::string& file, std::uint64_t size,
                                  std::uint64_t present) {
    {
        const std::lock_guard lock(mutex_);
        current_.state = DownloadState::downloading;
        current_.file = file;
        current_.file_bytes_total = size;
        current_.file_bytes_done = present;
    }
    notify();
}

void DownloadProgress::add_bytes(std::uint64_t n) {
    {
        const std::lock_guard lock(mutex_);
        current_.bytes_done += n;
        current_.file_bytes_done += n;
        received_ += n;
        const auto now = now_();
        // A skipped sample loses nothing, since received_ is cumulative and the next sample
        // carries the bytes.
        if (samples_.empty() || now - samples_.back().at >= kSampleSpacing) {
            samples_.push_back({now, received_});
        }
        // One sample older than the window stays as the rate's baseline.
        while (samples_.size() > 2 && now - samples_[1].at > kRateWindow) {
            samples_.pop_front();
        }
    }
    notify();
}

void DownloadProgress::restart_file() {
    {
        const std::lock_guard lock(mutex_);
        // Takes the file's bytes back out of the total: 700 done with 300 in this file leaves 400.
        // The min keeps the unsigned subtraction from wrapping. received_ stays, as those bytes
        // did cross the network.
        current_.bytes_done -= std::min(current_.bytes_done, current_.file_bytes_done);
        current_.file_bytes_done = 0;
    }
    notify();
}

void DownloadProgress::set_state(DownloadState state, const std::string& file) {
    {
        const std::lock_guard lock(mutex_);
        current_.state = state;
        current_.file = file;
        if (state != DownloadState::downloading) {
            reset_rate_locked();
        }
    }
    notify();
}

void DownloadProgress::finish(const std::string& message) {
    {
        const std::lock_guard lock(mutex_);
        current_.state = DownloadState::ready;
        current_.file.clear();
        current_.message = message;
        reset_rate_locked();
    }
    notify();
}

// Unlike finish, keeps current_.file, so the snapshot still names the file in hand at the failure.
void DownloadProgress::fail(const std::string& message) {
    {
        const std::lock_guard lock(mutex_);
        current_.state = DownloadState::failed;
        current_.message = message;
        reset_rate_locked();
    }
    notify();
}

DownloadSnapshot DownloadProgress::snapshot() const {
    const std::lock_guard lock(mutex_);
    return snapshot_locked();
}

DownloadSnapshot DownloadProgress::snapshot_locked() const {
    DownloadSnapshot s = current_;
    if (s.state != DownloadState::downloading || samples_.empty()) {
        return s;
    }
    const auto now = now_();
    // The newest sample at least a window old, else the oldest there is: a
    // stalled download falls to zero once its last bytes leave the window.
    const Sample* base = &samples_.front();
    // Samples are in time order, so the last match is the newest. With samples at 0, 2 and 4 s and
    // now at 8 s, the base is the one at 2 s; 12 MB since then gives 2 MB/s.
    for (const Sample& sample : samples_) {
        if (now - sample.at >= kRateWindow) {
            base = &sample;
        }
    }
    const std::chrono::duration<double> elapsed = now - base->at;
    // Right after a reset the baseline may be as old as now, and dividing would give no usable
    // rate.
    if (elapsed.count() <= 0) {
        return s;
    }
    s.rate = static_cast<double>(received_ - base->bytes) / elapsed.count();
    // A zero rate leaves seconds_left empty, and the second test stops the unsigned difference
    // from wrapping when the total is still 0 or too low.
    if (s.rate > 0 && s.bytes_total >= s.bytes_done) {
        s.seconds_left = static_cast<double>(s.bytes_total - s.bytes_done) / s.rate;
    }
    return s;
}

void DownloadProgress::reset_rate_locked() {
    // The baseline starts at the current received_, so only differences count and received_ need
    // not return to zero.
    samples_.clear();
    samples_.push_back({now_(), received_});
}

// Copies the listener and snapshot under the lock, then calls without it. std::mutex is not
// recursive, so a listener that called snapshot() would otherwise deadlock.
void DownloadProgress::notify() {
    Listener listener;
    DownloadSnapshot s;
    {
        const std::lock_guard lock(mutex_);
        if (!listener_) {
            return;
        }
        listener = listener_;
        s = snapshot_locked();
    }
    listener(s);
}

}  // namespace tavaro::server
