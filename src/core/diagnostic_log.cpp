/*
 * Appends timestamped lines to a log file and, separately, prints developer messages to standard
 * error. set_log_file installs the shared log that the free log() forwards to; until one is
 * installed, log() drops its message. global_mutex guards only the pointer to that log, while the
 * log object's own mutex keeps its writes in order.
 */
#include "core/diagnostic_log.h"

#include "platform/local_time.h"
#include "platform/own_file.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

namespace tavaro {
namespace {

std::string clock_prefix() {
    char buf[16] = {};
    if (const auto tm = platform::local_time(std::time(nullptr))) {
        std::strftime(buf, sizeof buf, "%H:%M:%S", &*tm);
    }
    return buf;
}

std::mutex global_mutex;
std::shared_ptr<DiagnosticLog> global_log;
std::atomic<bool> console_enabled{false};
std::mutex console_mutex;

}  // namespace

void DiagnosticLog::log(std::string_view msg) noexcept {
    try {
        std::lock_guard lock(mutex_);
        std::string line = clock_prefix();
        line += ' ';
        line += msg;
        line += "\r\n";
        // Opened and closed again for each line, so no text stays buffered between calls. Binary
        // mode keeps CR LF as built above; text mode on Windows would make it CR CR LF.
        std::ofstream out(file_, std::ios::app | std::ios::binary);
        if (out) {
            out.write(line.data(), static_cast<std::streamsize>(line.size()));
        }
    } catch (...) {
        // Logging must never disturb the caller.
    }
}

void set_log_file(const std::filesystem::path& file) {
    auto log = std::make_shared<DiagnosticLog>(file);
    // Appending through a link would write into whatever it points to.
    if (const std::string why = platform::foreign_file_reason(file); !why.empty()) {
        std::filesystem::path aside = file;
        aside += ".corrupt";
        std::error_code ec;
        // A rename onto a non-empty folder would fail, so an earlier aside is deleted first; only
        // the latest one is kept.
        std::filesystem::remove_all(aside, ec);
        std::filesystem::rename(file, aside, ec);
        if (ec) {
            return;
        }
        log->log("The log file " + why + "; kept it as " + aside.filename().string() +
                 " and started a new one");
    }
    std::lock_guard lock(global_mutex);
    global_log = std::move(log);
}

void log(std::string_view msg) noexcept {
    std::shared_ptr<DiagnosticLog> log;
    {
        std::lock_guard lock(global_mutex);
        // The copy keeps the log alive if set_log_file replaces it meanwhile, and lets the file
        // write run without global_mutex.
        log = global_log;
    }
    if (log) {
        log->log(msg);
    }
}

void set_debug_console_enabled(bool enabled) noexcept {
    console_enabled = enabled;
}

bool debug_console_enabled() noexcept {
    return console_enabled;
}

void debug_console(std::string_view msg) noexcept {
    if (!console_enabled) {
        return;
    }
    try {
        std::lock_guard lock(console_mutex);
        std::cerr << msg << '\n' << std::flush;
    } catch (...) {
        // Diagnostics only.
    }
}

}  // namespace tavaro
