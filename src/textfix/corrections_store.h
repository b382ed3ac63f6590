#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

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
    CorrectionsStore(const CorrectionsStore&) = delete;
    CorrectionsStore& operator=(const CorrectionsStore&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Every correction applied to text. Never throws: on an internal failure
    // the text is returned as it came (made valid UTF-8).
    std::string apply_corrections(std::string_view text) const noexcept;

    // The merged map, read fresh from corrections.json. A missing file means no
    // user corrections; an unreadable or unparsable one, or one that is not a
    // JSON object, too, after a debug line. Members whose value is no string
    // are ignored.
    CorrectionList load_corrections() const noexcept;

    // Adds or replaces one user correction (key trimmed and lower-cased, value
    // trimmed) and drops the cache. False, with nothing written, when either is
    // empty or the file cannot be read or written. A corrections.json that
    // cannot be parsed is first kept as corrections.json.corrupt (or, when that
    // exists, corrections.json.corrupt-<seconds since 1970>) and a new file is
    // started.
    bool save_user_correction(std::string_view wrong, std::string_view correct) noexcept;

    // Forgets the merged map; the next use reads corrections.json again. For
    // callers that change the file themselves ("Clear All").
    void drop_cache() noexcept;

    // The current merged table, built on first use.
    std::shared_ptr<const CorrectionTable> table() const;

  private:
    void debug(const std::string& line) const noexcept;

    std::filesystem::path path_;
    DebugSink debug_;
    mutable std::mutex cache_mutex_;
    mutable std::shared_ptr<const CorrectionTable> corrections_cache_;
    // Counts drops, so that a table built from a file read before a save is
    // not installed after that save dropped the cache.
    mutable std::uint64_t cache_generation_ = 0;
    std::mutex save_mutex_;
};

}  // namespace tavaro::textfix
