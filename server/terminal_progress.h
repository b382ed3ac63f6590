#pragma once

#include <chrono>
#include <iosfwd>
#include <string>

#include "server/download_progress.h"

namespace tavaro::server {

// Shows a pull on standard error: on a terminal one line that updates in
// place (bytes, rate, time left); elsewhere (a log, a pipe) a plain line
// per step and one every few seconds while a file arrives. With progress
// turned off only the steps that fail are shown.
class TerminalProgress final {
  public:
    TerminalProgress(std::ostream& err, bool terminal, bool enabled);
    ~TerminalProgress();
    TerminalProgress(const TerminalProgress&) = delete;
    TerminalProgress& operator=(const TerminalProgress&) = delete;

    void show(const DownloadSnapshot& s);

    // "1 min 05 s".
    static std::string describe_seconds(double seconds);
    // "model.safetensors  45.2 MB / 151.1 MB  30%  12.3 MB/s  9 s left".
    static std::string line_for(const DownloadSnapshot& s);

  private:
    void end_line();

    std::ostream& err_;
    bool terminal_;
    bool enabled_;
    bool line_open_ = false;
    DownloadState last_state_ = DownloadState::idle;
    std::string last_file_;
    std::chrono::steady_clock::time_point last_shown_{};
};

}  // namespace tavaro::server
