#include "textfix/corrections_store.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "platform/replace_file.h"
#include "textfix/default_corrections.h"
#include "textfix/text_step.h"
#include "textfix/utf8.h"

namespace tavaro::textfix {

namespace {

using Json = nlohmann::ordered_json;

// corrections.json as read: the members in their order, found by key.
struct UserDocument {
    std::vector<std::pair<std::string, Json>> members;
    std::unordered_map<std::string, std::size_t> index;

    void set(std::string key, Json value) {
        const auto [it, added] = index.try_emplace(key, members.size());
        if (added) {
            members.emplace_back(std::move(key), std::move(value));
        } else {
            members[it->second].second = std::move(value);
        }
    }
};

// What a file looked like when it was read, to notice a change by hand.
struct FileStamp {
    bool exists = false;
    std::uintmax_t size = 0;
    std::filesystem::file_time_type written{};

    bool operator==(const FileStamp&) const = default;
};

CorrectionList builtin_list() {
    CorrectionList list;
    list.reserve(kDefaultCorrections.size());
    for (const DefaultCorrection& d : kDefaultCorrections) {
        list.push_back({std::string(d.key), std::string(d.value)});
    }
    return list;
}

// corrections.json of a million entries is some 40 MB.
constexpr std::size_t kMaxFileBytes = 256u * 1024u * 1024u;
// The file is one flat object; a deeper document can only be hostile, and
// the recursive copy and writer of a 10,000-deep one overflow the stack.
constexpr std::size_t kMaxDepth = 32;

// The file's bytes; throws std::runtime_error saying why they cannot be read.
std::string read_whole_file(const std::filesystem::path& path) {
    std::error_code ec;
    std::string bytes = platform::read_regular_file(path, kMaxFileBytes, ec);
    if (ec == std::errc::invalid_argument) {
        throw std::runtime_error("cannot read " + path.string() + ": not a regular file");
    }
    if (ec) {
        throw std::runtime_error("cannot read " + path.string() + ": " + ec.message());
    }
    return bytes;
}

// Collects the top-level members in their order, in time linear in the
// file: nlohmann's ordered object looks every key up one by one, which made
// 50,000 entries take seconds. A repeated key keeps its first place and its
// last value, as before. Values inside members are built as usual, under
// the depth limit.
class MemberCollector final : public nlohmann::json_sax<Json> {
  public:
    explicit MemberCollector(UserDocument& doc) : doc_(doc) {}

    bool null() override { return value(Json(nullptr)); }
    bool boolean(bool v) override { return value(Json(v)); }
    bool number_integer(number_integer_t v) override { return value(Json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return value(Json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return value(Json(v)); }
    bool string(string_t& v) override { return value(Json(std::move(v))); }
    bool binary(binary_t& v) override { return value(Json::binary(std::move(v))); }

    bool start_object(std::size_t) override { return open(Json::object()); }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& k) override {
        if (depth_ == 1) {
            top_key_ = std::move(k);
        } else {
            keys_.back() = std::move(k);
        }
        return true;
    }

    bool parse_error(std::size_t position, const std::string&,
                     const nlohmann::detail::exception& e) override {
        error_ = "parse error at byte " + std::to_string(position) + ": " + e.what();
        return false;
    }

    // Empty when the whole document was an object within the limits.
    const std::string& error() const { return error_; }

  private:
    bool fail(std::string why) {
        error_ = std::move(why);
        return false;
    }

    bool open(Json container) {
        ++depth_;
        if (depth_ > kMaxDepth) {
            return fail("corrections.json is nested more than " + std::to_string(kMaxDepth) +
                        " levels deep");
        }
        if (depth_ == 1) {
            return container.is_object() ? true
                                         : fail("corrections.json does not hold a JSON object");
        }
        Json* placed = nullptr;
        if (stack_.empty()) {
            nested_ = std::move(container);
            placed = &nested_;
        } else if (stack_.back()->is_array()) {
            stack_.back()->push_back(std::move(container));
            placed = &stack_.back()->back();
        } else {
            placed = &((*stack_.back())[keys_.back()] = std::move(container));
        }
        stack_.push_back(placed);
        keys_.emplace_back();
        return true;
    }

    bool close() {
        --depth_;
        if (depth_ == 0) {
            return true;
        }
        stack_.pop_back();
        keys_.pop_back();
        if (stack_.empty()) {
            doc_.set(std::move(top_key_), std::move(nested_));
        }
        return true;
    }

    bool value(Json v) {
        if (depth_ == 0) {
            return fail("corrections.json does not hold a JSON object");
        }
        if (stack_.empty()) {
            doc_.set(std::move(top_key_), std::move(v));
        } else if (stack_.back()->is_array()) {
            stack_.back()->push_back(std::move(v));
        } else {
            (*stack_.back())[keys_.back()] = std::move(v);
        }
        return true;
    }

    UserDocument& doc_;
    std::size_t depth_ = 0;
    string_t top_key_;
    Json nested_;
    std::vector<Json*> stack_;
    std::vector<string_t> keys_;
    std::string error_;
};

// Throws std::runtime_error for malformed JSON, valid JSON that is not an
// object and documents nested too deeply.
UserDocument parse_user_file(const std::string& bytes) {
    UserDocument doc;
    MemberCollector collector(doc);
    const bool ok = Json::sax_parse(bytes, &collector, nlohmann::detail::input_format_t::json,
                                    /*strict=*/true);
    if (!ok || !collector.error().empty()) {
        throw std::runtime_error(collector.error().empty() ? std::string("malformed JSON")
                                                           : collector.error());
    }
    return doc;
}

CorrectionList user_corrections(const UserDocument& doc) {
    CorrectionList user;
    user.reserve(doc.members.size());
    for (const auto& [key, value] : doc.members) {
        if (value.is_string()) {
            user.push_back({key, value.get<std::string>()});
        }
    }
    return user;
}

// The document as corrections.json has always been written: two-space
// indent, one member per line, non-ASCII as it is.
std::string serialize(const UserDocument& doc) {
    if (doc.members.empty()) {
        return "{}";
    }
    std::string out = "{";
    bool first = true;
    for (const auto& [key, value] : doc.members) {
        out += first ? "\n  " : ",\n  ";
        first = false;
        out += Json(key).dump(-1, ' ', false, Json::error_handler_t::replace);
        out += ": ";
        std::string v = value.dump(2, ' ', false, Json::error_handler_t::replace);
        // Nested lines one level further in; dump() escapes newlines inside
        // strings, so every raw one is layout.
        for (std::size_t at = v.find('\n'); at != std::string::npos; at = v.find('\n', at + 3)) {
            v.replace(at, 1, "\n  ");
        }
        out += v;
    }
    out += "\n}";
    return out;
}

// Writes next to the file and moves it into place, so that a failed write
// never leaves a half-written corrections.json behind.
void write_file_replacing(const std::filesystem::path& path, const std::string& bytes) {
    std::error_code ec;
    platform::write_file_durably(path, bytes, ec);
    if (ec) {
        throw std::runtime_error("cannot write " + path.string() + ": " + ec.message());
    }
}

FileStamp stamp_of(const std::filesystem::path& path) {
    std::error_code ec;
    FileStamp stamp;
    const auto status = std::filesystem::status(path, ec);
    stamp.exists = !ec && std::filesystem::exists(status);
    if (stamp.exists && std::filesystem::is_regular_file(status)) {
        stamp.size = std::filesystem::file_size(path, ec);
        stamp.written = std::filesystem::last_write_time(path, ec);
    }
    return stamp;
}

// Moves an unparsable corrections.json aside so a save does not destroy what
// the user may still want to mend by hand.
std::filesystem::path keep_corrupt_file(const std::filesystem::path& path) {
    std::filesystem::path target = path;
    target += ".corrupt";
    std::error_code ec;
    if (std::filesystem::exists(target, ec)) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
        const std::filesystem::path stamped = target.string() + "-" + std::to_string(seconds);
        target = stamped;
        for (int n = 1; std::filesystem::exists(target, ec); ++n) {
            target = stamped.string() + "-" + std::to_string(n);
        }
    }
    std::filesystem::rename(path, target, ec);
    if (ec) {
        throw std::runtime_error("cannot keep the unreadable " + path.string() + " as " +
                                 target.string() + ": " + ec.message());
    }
    return target;
}

}  // namespace

CorrectionList merge_user_corrections(const CorrectionList& user) {
    CorrectionList merged = builtin_list();
    std::unordered_map<std::string, std::size_t> position;
    position.reserve(merged.size() + user.size());
    for (std::size_t i = 0; i < merged.size(); ++i) {
        position.emplace(merged[i].key, i);
    }
    for (const Correction& c : user) {
        const auto [it, added] = position.emplace(c.key, merged.size());
        if (added) {
            merged.push_back(c);
        } else {
            merged[it->second].value = c.value;
        }
    }
    return merged;
}

std::shared_ptr<const CorrectionTable> default_correction_table() {
    static const std::shared_ptr<const CorrectionTable> table =
        std::make_shared<const CorrectionTable>(builtin_list());
    return table;
}

// The user's corrections as the store uses them. `doc` is replaced whole,
// never changed in place, so that a table can be built from it and a write
// can serialise it without the lock.
struct CorrectionsStore::FileState {
    std::shared_ptr<const UserDocument> doc = std::make_shared<const UserDocument>();
    std::vector<Correction> writing;  // taken by the write in progress
    std::vector<Correction> pending;  // added since, for the next write
    std::vector<Correction> unsaved;  // in doc, their write failed: laid over every read
    FileStamp stamp;                  // of the file as last read or written
    bool read = false;                // the first read has finished
    bool unparsable = false;          // kept aside at the next write
    bool unreadable = false;          // not a file to read (a directory, a FIFO): writes fail
    std::size_t saved_members = 0;    // in the file
    int new_keys = 0;                 // keys of writing and pending that the file lacks

    // After doc was replaced: the pending keys it lacks.
    void count_new_keys() {
        std::unordered_set<std::string_view> seen;
        new_keys = 0;
        for (const Correction& c : pending) {
            if (!doc->index.contains(c.key) && seen.insert(c.key).second) {
                ++new_keys;
            }
        }
    }

    bool has_key(const std::string& key) const {
        const auto same = [&key](const Correction& c) { return c.key == key; };
        return doc->index.contains(key) || std::ranges::any_of(writing, same) ||
               std::ranges::any_of(pending, same);
    }

    CorrectionList user_list() const {
        CorrectionList user = user_corrections(*doc);
        // A repeated key takes the last value in merge_user_corrections.
        user.insert(user.end(), writing.begin(), writing.end());
        user.insert(user.end(), pending.begin(), pending.end());
        return user;
    }
};

CorrectionsStore::CorrectionsStore(std::filesystem::path corrections_path, DebugSink debug,
                                   ReadHook on_read)
    : path_(std::move(corrections_path)),
      debug_(std::move(debug)),
      on_read_(std::move(on_read)),
      state_(std::make_unique<FileState>()) {}

CorrectionsStore::~CorrectionsStore() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) {
        worker_.join();
    }
}

void CorrectionsStore::set_save_failure_listener(SaveFailureListener listener) {
    save_failure_listener_ = std::move(listener);
}

void CorrectionsStore::set_change_listener(ChangeListener listener) {
    change_listener_ = std::move(listener);
}

void CorrectionsStore::debug(const std::string& line) const noexcept {
    if (!debug_) {
        return;
    }
    try {
        debug_(line);
    } catch (...) {
        // The debug console is best effort.
    }
}

void CorrectionsStore::notify_change() const noexcept {
    if (!change_listener_) {
        return;
    }
    try {
        change_listener_();
    } catch (...) {
        // A count shown a little late is no reason to stop the worker.
    }
}

void CorrectionsStore::start_first_read_locked() const {
    if (started_) {
        return;
    }
    started_ = true;
    read_wanted_ = true;
    worker_ = std::thread([this] { run_worker(); });
}

void CorrectionsStore::preload() {
    std::lock_guard lock(mutex_);
    start_first_read_locked();
}

// A stat, cheap enough for every use; the read it may ask for runs on the
// worker while the copy in memory stays in use.
void CorrectionsStore::check_for_change_by_hand() const {
    {
        std::lock_guard lock(mutex_);
        if (!started_) {
            start_first_read_locked();
            return;
        }
        // A correction whose write failed stays in use whatever the file
        // says, until a write succeeds.
        if (!state_->read || busy_ || read_wanted_ || !state_->unsaved.empty()) {
            return;
        }
    }
    const FileStamp now = stamp_of(path_);
    std::lock_guard lock(mutex_);
    if (state_->read && !busy_ && !read_wanted_ && state_->unsaved.empty() &&
        !(now == state_->stamp)) {
        read_wanted_ = true;
        wake_.notify_all();
    }
}

void CorrectionsStore::run_worker() const {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || read_wanted_ || write_wanted_; });
        if (!read_wanted_ && !write_wanted_) {
            break;  // stopping, with nothing left to write
        }
        try {
            if (read_wanted_) {
                read_file_on_worker(lock);
            } else {
                write_file_on_worker(lock);
            }
        } catch (const std::exception& e) {
            // Out of memory, most likely; nothing may leave the thread.
            if (!lock.owns_lock()) {
                lock.lock();
            }
            busy_ = false;
            debug(std::string("Corrections store error: ") + e.what());
        }
        idle_.notify_all();
    }
    idle_.notify_all();
}

void CorrectionsStore::read_file_on_worker(std::unique_lock<std::mutex>& lock) const {
    read_wanted_ = false;
    busy_ = true;
    const std::uint64_t forgotten = forgotten_;
    lock.unlock();

    if (on_read_) {
        try {
            on_read_();
        } catch (...) {
            // Only a hold-up; the read goes on.
        }
    }
    const FileStamp stamp = stamp_of(path_);
    UserDocument doc;
    bool unreadable = false;
    bool unparsable = false;
    if (stamp.exists) {
        std::string bytes;
        try {
            bytes = read_whole_file(path_);
        } catch (const std::exception& e) {
            debug(std::string("Corrections load error: ") + e.what());
            unreadable = true;
        }
        if (!unreadable) {
            try {
                doc = parse_user_file(bytes);
            } catch (const std::exception& e) {
                debug(std::string("Corrections load error: ") + e.what());
                unparsable = true;
            }
        }
    }
    const std::size_t members = doc.members.size();

    lock.lock();
    if (forgotten != forgotten_) {
        busy_ = false;
        return;  // the caller removed the file after this read began
    }
    FileState& state = *state_;
    for (const Correction& c : state.unsaved) {
        doc.set(c.key, Json(c.value));
    }
    state.doc = std::make_shared<const UserDocument>(std::move(doc));
    state.stamp = stamp;
    state.read = true;
    state.unreadable = unreadable;
    state.unparsable = unparsable;
    state.saved_members = members;
    // What was added meanwhile is laid over what was read, and counted
    // against it.
    state.count_new_keys();
    table_.reset();
    ++changes_;
    lock.unlock();
    notify_change();
    lock.lock();
    // Only now: wait_until_idle() promises the listener has been told.
    busy_ = false;
}

void CorrectionsStore::write_file_on_worker(std::unique_lock<std::mutex>& lock) const {
    write_wanted_ = false;
    busy_ = true;
    FileState& state = *state_;
    state.writing = std::move(state.pending);
    state.pending.clear();
    const std::vector<Correction> adds = state.writing;
    const std::shared_ptr<const UserDocument> base = state.doc;
    const bool unparsable = state.unparsable;
    const bool unreadable = state.unreadable;
    const std::uint64_t forgotten = forgotten_;
    lock.unlock();

    std::string failure;
    if (unparsable) {
        try {
            const auto kept = keep_corrupt_file(path_);
            debug("Corrections load error: unparsable file kept as " + kept.string());
        } catch (const std::exception& e) {
            failure = e.what();
        }
    }
    if (unreadable) {
        failure = "cannot read " + path_.string() + ": not a regular file";
    }
    // Copied and changed here, not in place: readers may hold the old one.
    auto next = std::make_shared<UserDocument>(*base);
    for (const Correction& c : adds) {
        next->set(c.key, Json(c.value));
    }
    lock.lock();
    if (forgotten != forgotten_) {
        busy_ = false;
        return;
    }
    state.writing.clear();
    state.doc = next;
    lock.unlock();

    if (failure.empty()) {
        try {
            write_file_replacing(path_, serialize(*next));
        } catch (const std::exception& e) {
            failure = e.what();
        }
    }
    const FileStamp stamp = stamp_of(path_);

    lock.lock();
    if (forgotten != forgotten_) {
        // Cleared while this write was in progress: what it wrote goes too.
        lock.unlock();
        std::error_code ec;
        std::filesystem::remove(path_, ec);
        if (ec) {
            debug("Clear corrections error: " + ec.message());
        }
        lock.lock();
        busy_ = false;
        return;
    }
    // Keys added while writing were counted against a doc without these.
    state.count_new_keys();
    if (failure.empty()) {
        state.stamp = stamp;
        state.saved_members = next->members.size();
        state.unsaved.clear();
        state.unparsable = false;
        busy_ = false;
        return;
    }
    state.unsaved.insert(state.unsaved.end(), adds.begin(), adds.end());
    lock.unlock();
    debug("Save correction error: " + failure);
    if (save_failure_listener_) {
        try {
            save_failure_listener_(failure);
        } catch (...) {
            // Told on the debug console above.
        }
    }
    notify_change();
    lock.lock();
    busy_ = false;
}

void CorrectionsStore::wait_until_idle() const {
    check_for_change_by_hand();
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return !busy_ && !read_wanted_ && !write_wanted_; });
}

CorrectionList CorrectionsStore::load_corrections() const noexcept {
    try {
        wait_until_idle();
        CorrectionList user;
        {
            std::lock_guard lock(mutex_);
            user = state_->user_list();
        }
        return merge_user_corrections(user);
    } catch (...) {
        return builtin_list();
    }
}

std::optional<int> CorrectionsStore::user_correction_count() const noexcept {
    try {
        check_for_change_by_hand();
        std::lock_guard lock(mutex_);
        if (!state_->read) {
            return std::nullopt;
        }
        return static_cast<int>(state_->saved_members) + state_->new_keys;
    } catch (...) {
        return std::nullopt;
    }
}

std::shared_ptr<const CorrectionTable> CorrectionsStore::table() const {
    std::uint64_t generation = 0;
    std::shared_ptr<const UserDocument> doc;
    CorrectionList added;
    {
        std::lock_guard lock(mutex_);
        if (table_) {
            return table_;
        }
        generation = changes_;
        doc = state_->doc;
        added = state_->writing;
        added.insert(added.end(), state_->pending.begin(), state_->pending.end());
    }
    // Built without the lock: two threads may both build, which is harmless.
    CorrectionList user = user_corrections(*doc);
    user.insert(user.end(), added.begin(), added.end());
    auto built = std::make_shared<const CorrectionTable>(merge_user_corrections(user));
    std::lock_guard lock(mutex_);
    if (table_) {
        return table_;
    }
    if (changes_ == generation) {
        table_ = built;
    }
    return built;
}

std::string CorrectionsStore::apply_corrections(std::string_view text) const noexcept {
    try {
        check_for_change_by_hand();
    } catch (...) {
        // The copy in memory is used as it is.
    }
    return run_text_step(text, [this](std::string_view valid) { return table()->apply(valid); });
}

void CorrectionsStore::drop_cache() noexcept {
    try {
        std::lock_guard lock(mutex_);
        if (!started_) {
            start_first_read_locked();
            return;
        }
        read_wanted_ = true;
        wake_.notify_all();
    } catch (...) {
        // The next change by hand is seen all the same.
    }
}

void CorrectionsStore::forget_user_corrections() noexcept {
    const FileStamp stamp = stamp_of(path_);
    std::lock_guard lock(mutex_);
    ++forgotten_;
    *state_ = FileState{};
    state_->stamp = stamp;
    state_->read = true;
    write_wanted_ = false;
    table_.reset();
    ++changes_;
}

bool CorrectionsStore::save_user_correction(std::string_view wrong,
                                            std::string_view correct) noexcept {
    try {
        std::string key = utf8_lower(trim_space(to_valid_utf8(wrong)));
        std::string value(trim_space(to_valid_utf8(correct)));
        if (key.empty() || value.empty()) {
            return false;
        }
        check_for_change_by_hand();
        std::lock_guard lock(mutex_);
        if (!state_->has_key(key)) {
            ++state_->new_keys;
        }
        state_->pending.push_back({std::move(key), std::move(value)});
        write_wanted_ = true;
        table_.reset();
        ++changes_;
        wake_.notify_all();
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace tavaro::textfix
