#pragma once

#include <filesystem>
#include <mutex>
#include <string_view>

namespace tavaro {

// streaming.log: one "%H:%M:%S message" line per entry, CR LF, UTF-8,
// append-only. Writes are serialised so lines of different threads never mix.
class DiagnosticLog final {
  public:
    explicit DiagnosticLog(std::filesystem::path file) : file_(std::move(file)) {}
    DiagnosticLog(const DiagnosticLog&) = delete;
    DiagnosticLog& operator=(const DiagnosticLog&) = delete;

    // Never throws and never reports: a log that cannot be written is skipped.
    void log(std::string_view msg) noexcept;

    const std::filesystem::path& file() const { return file_; }

  private:
    std::filesystem::path file_;
    std::mutex mutex_;
};

// The process-wide log that log writes to. Set once at start; before that,
// and after a failed set, log does nothing. A link, folder or other user's
// file in the log's place is set aside first (as "<name>.corrupt"), with a
// line saying so; when it cannot be, the log is not written.
void set_log_file(const std::filesystem::path& file);
void log(std::string_view msg) noexcept;

// Diagnostics for developers on standard error, off unless asked for
// (TAVARO_DEBUG=1). Never written to streaming.log.
void set_debug_console_enabled(bool enabled) noexcept;
bool debug_console_enabled() noexcept;
void debug_console(std::string_view msg) noexcept;

}  // namespace tavaro
