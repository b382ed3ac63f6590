/*
 * Satisfies the HistoryStore interface without SQLite: construction throws HistoryError, so no
 * object comes into being and the other members exist only so that callers link. Code creating a
 * store must therefore catch that error and carry on without a history.
 */
#include "history/history_store.h"

namespace tavaro::history {

HistoryStore::HistoryStore(std::filesystem::path path) : path_(std::move(path)) {
    throw HistoryError("this build has no SQLite");
}

HistoryStore::~HistoryStore() = default;

std::int64_t HistoryStore::add(const HistoryEntry&) {
    throw HistoryError("this build has no SQLite");
}
void HistoryStore::update(const HistoryEntry&) {}
void HistoryStore::set_audio_path(std::int64_t, const std::string&) {}
void HistoryStore::remove(std::int64_t) {}
void HistoryStore::clear() {}
std::optional<HistoryEntry> HistoryStore::find(std::int64_t) const {
    return std::nullopt;
}
std::vector<HistoryEntry> HistoryStore::list(std::string_view, std::size_t) const {
    return {};
}
std::vector<HistoryEntry> HistoryStore::with_audio() const {
    return {};
}
std::size_t HistoryStore::count() const {
    return 0;
}

}  // namespace tavaro::history
