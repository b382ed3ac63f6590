#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "textfix/correction_table.h"

namespace tavaro::textfix {

// The built-in table with the user's corrections laid over it: a user key
// equal to a built-in key takes over that row's value in its place, other user
// keys follow in their order.
CorrectionList merge_user_corrections(const CorrectionList& user);

// The built-in table alone, built once and shared.
std::shared_ptr<const CorrectionTable> default_correction_table();

// The word corrections of one data directory: the built-in table merged with
// the user's corrections.json. The copy in memory is what every call uses;
// the file is read and written only on the store's own worker thread, so
// that no call made on the UI thread parses or writes it, nor waits for a
// read or a write in progress: locks are held only to swap pointers and to
// queue work. Thread-safe: any number of threads may apply corrections while
// another adds them.
class CorrectionsStore final {
  public:
    using DebugSink = std::function<void(std::string_view)>;
    // Called on the worker as each read of corrections.json begins; it may
    // hold the read back (tests use it to keep a read in progress).
    using ReadHook = std::function<void()>;

    // debug receives the lines meant for the debug console (load and save
    // errors); it may be empty. Nothing is read before preload() or the
    // first call that needs the file.
    explicit CorrectionsStore(std::filesystem::path corrections_path, DebugSink debug = {},
                              ReadHook on_read = {});
    // Finishes the queued reads and writes: no correction added is lost.
    ~CorrectionsStore();
    CorrectionsStore(const CorrectionsStore&) = delete;
    CorrectionsStore& operator=(const CorrectionsStore&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Starts the first read of corrections.json on the worker; returns at once.
    void preload();

    // Every correction applied to text, with the table in memory: before the
    // first read has finished that is the built-in table with the corrections
    // added so far. Never waits for a read or a write. Never throws: on an
    // internal failure the text is returned as it came (made valid UTF-8).
    std::string apply_corrections(std::string_view text) const noexcept;

    // The number of members of the user's file as last read or written, the
    // corrections added since counted, the ones whose save failed not; empty
    // while the first read is still running (it is started if need be).
    // Never waits for a read or a write.
    std::optional<int> user_correction_count() const noexcept;

    // Adds or replaces one user correction (key trimmed and lower-cased, value
    // trimmed): in use at once, written by the worker soon after (writes
    // queued meanwhile are made as one). False when either is empty. A write
    // that fails is told to the save failure listener; the correction stays
    // in use for the session. A corrections.json that cannot be read is first
    // kept as corrections.json.corrupt (or, when that exists,
    // corrections.json.corrupt-<seconds since 1970>) and a new file is
    // started. Never waits for a read or a write.
    bool save_user_correction(std::string_view wrong, std::string_view correct) noexcept;

    // Called, on the worker, with the reason of every failed save.
    using SaveFailureListener = std::function<void(const std::string& why)>;
    void set_save_failure_listener(SaveFailureListener listener);

    // Called on the worker whenever what user_correction_count() returns may
    // have changed by the worker's hand: a read taken into use, a failed save.
    using ChangeListener = std::function<void()>;
    void set_change_listener(ChangeListener listener);

    // Reads corrections.json again on the worker (a change by hand is noticed
    // by the calls above without it), the table in memory kept in
    // use until then; corrections added meanwhile are laid over what is read.
    void drop_cache() noexcept;

    // Forgets every user correction at once, added ones not yet written too,
    // after the caller removed corrections.json ("Clear All"); a write in
    // progress does not bring the file back.
    void forget_user_corrections() noexcept;

    // The current merged table; built by the calling thread when corrections
    // were added since the last one, without waiting for the worker.
    std::shared_ptr<const CorrectionTable> table() const;

    // Blocks until the file as it is now has been read, when it changed by
    // hand, and every queued write is done. Not for the UI thread: for
    // tests, benches and tools.
    void wait_until_idle() const;
    // The merged map once wait_until_idle() has returned.
    CorrectionList load_corrections() const noexcept;

  private:
    struct FileState;

    void debug(const std::string& line) const noexcept;
    // Call with mutex_ held.
    void start_first_read_locked() const;
    void check_for_change_by_hand() const;
    // The worker's side; const because the first use that starts the
    // worker may be a const call (apply_corrections).
    void run_worker() const;
    void read_file_on_worker(std::unique_lock<std::mutex>& lock) const;
    void write_file_on_worker(std::unique_lock<std::mutex>& lock) const;
    void notify_change() const noexcept;

    std::filesystem::path path_;
    DebugSink debug_;
    ReadHook on_read_;
    SaveFailureListener save_failure_listener_;  // set before use, then only read
    ChangeListener change_listener_;             // set before use, then only read

    // Everything below is guarded by mutex_.
    mutable std::mutex mutex_;
    mutable std::condition_variable wake_;
    mutable std::condition_variable idle_;
    std::unique_ptr<FileState> state_;
    mutable std::shared_ptr<const CorrectionTable> table_;
    mutable bool read_wanted_ = false;
    mutable bool started_ = false;
    mutable bool write_wanted_ = false;
    mutable bool busy_ = false;  // the worker is reading or writing
    bool stop_ = false;
    // Counts forget_user_corrections(), so that a read or a write begun
    // before it does not bring back what it forgot.
    mutable std::uint64_t forgotten_ = 0;
    // Counts changes of what the table holds, so that a table built before
    // one is not kept after it.
    mutable std::uint64_t changes_ = 0;
    mutable std::thread worker_;
};

}  // namespace tavaro::textfix
