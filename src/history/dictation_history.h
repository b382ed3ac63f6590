#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "history/history_store.h"
#include "pipeline/dictation_record.h"
#include "pipeline/recording.h"

namespace tavaro {
class SettingsStore;
}

namespace tavaro::history {

// The history of dictations: history.sqlite3 and the recordings in
// history_audio/, both in the data directory. Runs are written on a thread
// of its own, so a dictation's paste never waits for the disk.
//
// A failed speech pass keeps its recording until it is transcribed or
// deleted; every other recording is kept for the audio retention setting.
// With history switched off nothing new is kept and nothing is deleted.
// When the database cannot be opened at all the history is unavailable for
// the session and says so in the log; dictation goes on without it.
class DictationHistory final : public pipeline::DictationRecorder {
  public:
    using Log = std::function<void(std::string_view)>;

    DictationHistory(const std::filesystem::path& data_dir, SettingsStore& settings, Log log);
    // Writes what is still queued, then stops the writer.
    ~DictationHistory() override;
    DictationHistory(const DictationHistory&) = delete;
    DictationHistory& operator=(const DictationHistory&) = delete;

    void record(pipeline::DictationRecord record) noexcept override;
    bool keeps_history() const noexcept override;

    bool available() const { return store_ != nullptr; }
    // Newest first; empty when the history is unavailable. Throw HistoryError.
    std::vector<HistoryEntry> list(std::string_view search = {}) const;
    std::optional<HistoryEntry> find(std::int64_t id) const;
    // Removes the entry and its recording.
    void remove(std::int64_t id);
    // Removes every entry and every recording.
    void clear();
    // The entry's saved recording, ready for a new run that replaces the
    // entry's text; nothing when the recording is gone.
    std::optional<pipeline::Recording> recording_of(std::int64_t id) const;

    // Deletes recordings past the retention (and stray files of the audio
    // folder). Runs after each write and once at start.
    void prune_audio(std::chrono::system_clock::time_point now);

    // Called on the writer thread after every change it made.
    void set_on_changed(std::function<void()> on_changed);
    // Blocks until everything queued so far is written (tests, shutdown).
    void wait_idle();

    const std::filesystem::path& audio_dir() const { return audio_dir_; }
    const std::filesystem::path& database_path() const { return db_path_; }

  private:
    void writer_loop();
    void write(pipeline::DictationRecord& record);
    bool keep_audio(std::string_view outcome) const;
    void changed();

    std::filesystem::path db_path_;
    std::filesystem::path audio_dir_;
    SettingsStore& settings_;
    Log log_;
    std::unique_ptr<HistoryStore> store_;
    unsigned next_file_ = 0;  // writer thread only

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<pipeline::DictationRecord> queue_;
    bool busy_ = false;
    bool stop_ = false;
    std::function<void()> on_changed_;
    std::thread writer_;
};

}  // namespace tavaro::history
