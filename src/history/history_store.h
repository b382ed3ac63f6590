#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace tavaro::history {

// One row of the history. Times are milliseconds since the Unix epoch.
struct HistoryEntry {
    std::int64_t id = 0;
    std::int64_t started_at_ms = 0;
    std::int64_t duration_ms = 0;
    std::string output_mode;
    std::string hotkey_style;
    std::string target_process;
    std::string target_title;
    std::string stt_text;
    std::string final_text;
    std::string outcome;  // pipeline::outcome_name
    std::string error;
    std::string audio_path;  // empty once the recording is gone
};

class HistoryError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// history.sqlite3: the dictations, newest first. Any thread may call any
// method; one connection serves them under a lock, and other connections to
// the same file (a second store, a second process) wait for each other's
// writes instead of failing. The file is the user's alone (0600).
//
// A file SQLite cannot read as a database, and anything in the file's place
// that is not the user's own regular file (a link to another program's
// database, a folder, a FIFO), is moved aside as "<name>.corrupt" and a new
// one started; side files (-wal, -shm) of that kind are removed; a file written by a newer schema
// is left alone and the constructor throws.
class HistoryStore final {
  public:
    static constexpr int kSchemaVersion = 2;

    // Throws HistoryError when no usable database can be opened.
    explicit HistoryStore(std::filesystem::path path);
    ~HistoryStore();
    HistoryStore(const HistoryStore&) = delete;
    HistoryStore& operator=(const HistoryStore&) = delete;

    // Whether opening found a damaged file, or something that is not the
    // user's own regular file, and kept it aside; and what it was.
    bool started_over() const { return started_over_; }
    const std::string& set_aside_reason() const { return set_aside_reason_; }
    const std::filesystem::path& path() const { return path_; }

    // Each throws HistoryError when SQLite fails.
    std::int64_t add(const HistoryEntry& entry);
    // Rewrites every field of the row `entry.id` but its start time.
    void update(const HistoryEntry& entry);
    void set_audio_path(std::int64_t id, const std::string& audio_path);
    void remove(std::int64_t id);
    void clear();

    std::optional<HistoryEntry> find(std::int64_t id) const;
    // Newest first; `search` matches the texts, the error and the target
    // application anywhere, case-insensitively for ASCII. `limit` 0: all.
    std::vector<HistoryEntry> list(std::string_view search = {}, std::size_t limit = 0) const;
    std::vector<HistoryEntry> with_audio() const;
    std::size_t count() const;

  private:
    void open();
    void migrate();
    void exec(const char* sql) const;

    std::filesystem::path path_;
    sqlite3* db_ = nullptr;
    mutable std::mutex mutex_;
    bool started_over_ = false;
    std::string set_aside_reason_;
};

}  // namespace tavaro::history
