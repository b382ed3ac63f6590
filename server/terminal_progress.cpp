/*
 * Turns download snapshots into progress text, throttled by time. Each call to `show` compares the
 * snapshot's state and file with those of the call before; a change counts as a step and is not
 * held back, while repeats wait for the refresh interval. On a terminal the lines overwrite one
 * another, and `line_open_` remembers that the cursor still stands on one, so that a failure, the
 * ready state or the destructor can end it with a newline.
 */
#include "server/terminal_progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>

#include "server/model_store.h"

namespace tavaro::server {
namespace {

// Often enough to look alive, rarely enough not to flicker.
constexpr auto kTerminalRefresh = std::chrono::milliseconds(200);
// A log gets a line now and then, not thousands.
constexpr auto kLogRefresh = std::chrono::seconds(10);

}  // namespace

TerminalProgress::TerminalProgress(std::ostream& err, bool terminal, bool enabled)
    : err_(err), terminal_(terminal), enabled_(enabled) {}

TerminalProgress::~TerminalProgress() {
    end_line();
}

std::string TerminalProgress::describe_seconds(double seconds) {
    // Rounded before the unit is chosen, so 59.6 gives "1 min 00 s" and not "60 s"; negative
    // values count as 0. From one hour on the seconds are dropped: 3725 gives "1 h 02 min".
    const auto s = static_cast<long long>(std::llround(std::max(0.0, seconds)));
    char text[48];
    if (s < 60) {
        std::snprintf(text, sizeof text, "%lld s", s);
    } else if (s < 3600) {
        std::snprintf(text, sizeof text, "%lld min %02lld s", s / 60, s % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld h %02lld min", s / 3600, (s % 3600) / 60);
    }
    return text;
}

std::string TerminalProgress::line_for(const DownloadSnapshot& s) {
    std::string line =
        s.file + "  " + describe_bytes(s.bytes_done) + " / " + describe_bytes(s.bytes_total);
    // A total of 0 gets no percentage, since it would be the divisor.
    if (s.bytes_total > 0) {
        line += "  " + std::to_string(s.bytes_done * 100 / s.bytes_total) + "%";
    }
    char rate[32];
    std::snprintf(rate, sizeof rate, "  %.1f MB/s", s.rate / 1e6);
    line += rate;
    line += s.seconds_left ? "  " + describe_seconds(*s.seconds_left) + " left" : "  stalled";
    return line;
}

void TerminalProgress::end_line() {
    if (line_open_) {
        err_ << "\n";
        err_.flush();
        line_open_ = false;
    }
}

void TerminalProgress::show(const DownloadSnapshot& s) {
    const bool step = s.state != last_state_ || s.file != last_file_;
    // Recorded before any early return, so the next snapshot is compared with this one even when
    // nothing was printed for it.
    last_state_ = s.state;
    last_file_ = s.file;
    if (s.state == DownloadState::failed) {
        end_line();  // the error itself is the command's to print
        return;
    }
    if (!enabled_) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (s.state == DownloadState::downloading && !s.file.empty()) {
        if (!step && now - last_shown_ < (terminal_ ? kTerminalRefresh : kLogRefresh)) {
            return;
        }
        last_shown_ = now;
        if (terminal_) {
            // Back to the line's start, and clear what a longer line left.
            err_ << "\r" << line_for(s) << "\x1b[K";
            line_open_ = true;
        } else if (step) {
            err_ << "downloading " << s.file << " (" << describe_bytes(s.file_bytes_total) << ")\n";
        } else {
            err_ << line_for(s) << "\n";
        }
        err_.flush();
        return;
    }
    if (!step) {
        return;
    }
    if (s.state == DownloadState::verifying || s.state == DownloadState::converting) {
        if (terminal_) {
            err_ << "\r" << state_name(s.state) << " " << s.file << "\x1b[K";
            line_open_ = true;
        } else {
            err_ << state_name(s.state) << " " << s.file << "\n";
        }
        err_.flush();
    } else if (s.state == DownloadState::ready) {
        // In a log no line is ever left open, so there this prints nothing.
        end_line();
    }
}

}  // namespace tavaro::server
