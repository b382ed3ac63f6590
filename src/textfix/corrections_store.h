#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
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
// the user's corrections.json, kept ready in a cache that every successful
// save drops. Thread-safe: any number of threads may apply corrections while
// the UI thread saves or drops the cache; the cache is replaced whole, and a
// call works on the map it took at its start, without holding a lock.
class CorrectionsStore final {
  public:
    using DebugSink = std::function<void(std::string_view)>;

    // debug receives the lines meant for the debug console (load and save
    // errors); it may be empty.
    explicit CorrectionsStore(std::filesystem::path corrections_path, DebugSink debug = {});
    ~CorrectionsStore();
    CorrectionsStore(const CorrectionsStore&) = delete;
    CorrectionsStore& operator=(const CorrectionsStore&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Every correction applied to text. Never throws: on an internal failure
    // the text is returned as it came (made valid UTF-8).
    std::string apply_corrections(std::string_view text) const noexcept;

    // The merged map. corrections.json is read in linear time when it changed
    // since it was last read or written (a change by hand), otherwise the
    // copy in memory is used. A missing file means no user corrections; an
    // unreadable or unparsable one, one that is not a JSON object, no regular
    // file, over 256 MB or nested deeper than 32 levels, too, after a debug
    // line. Members whose value is no string are ignored.
    CorrectionList load_corrections() const noexcept;

    // The number of members of the user's file, as load_corrections reads it
    // or the last save wrote it.
    int user_correction_count() const noexcept;

    // Adds or replaces one user correction (key trimmed and lower-cased, value
    // trimmed) and drops the table. False when either is empty or the file
    // cannot be written; a correction that could not be written stays in use
    // for the session. A corrections.json that cannot be read is first kept
    // as corrections.json.corrupt (or, when that exists,
    // corrections.json.corrupt-<seconds since 1970>) and a new file is
    // started.
    bool save_user_correction(std::string_view wrong, std::string_view correct) noexcept;

    // Called, on the saving thread, with the reason of every failed save.
    using SaveFailureListener = std::function<void(const std::string& why)>;
    void set_save_failure_listener(SaveFailureListener listener);

    // Forgets the merged map and the user's file; the next use reads
    // corrections.json again. For callers that change the file themselves
    // ("Clear All").
    void drop_cache() noexcept;

    // The current merged table, built on first use.
    std::shared_ptr<const CorrectionTable> table() const;

    // Reads the file and builds the table on a thread of the store's own,
    // so that the UI thread, which counts and adds corrections, finds them
    // read. The destructor waits for it.
    void preload();

  private:
    struct UserState;

    void debug(const std::string& line) const noexcept;
    // Call with user_mutex_ held.
    UserState& current_user_state() const;
    void drop_table() noexcept;

    std::filesystem::path path_;
    DebugSink debug_;
    mutable std::mutex cache_mutex_;
    mutable std::shared_ptr<const CorrectionTable> corrections_cache_;
    // Counts drops, so that a table built from a file read before a save is
    // not installed after that save dropped the cache.
    mutable std::uint64_t cache_generation_ = 0;
    // Guards user_; taken before cache_mutex_, never after it.
    mutable std::mutex user_mutex_;
    mutable std::unique_ptr<UserState> user_;
    std::thread preload_;
    SaveFailureListener save_failure_listener_;  // set before use, then only read
};

}  // namespace tavaro::textfix
