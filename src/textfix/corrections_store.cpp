#include "textfix/corrections_store.h"

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <unordered_map>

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

// The user's file as last read or written. `unsaved` keeps a correction
// whose save failed in use for the session, whatever the file says.
struct CorrectionsStore::UserState {
    UserDocument doc;
    FileStamp stamp;
    bool unparsable = false;  // kept aside at the next save
    bool unreadable = false;  // not a file to read (a directory, a FIFO): saves fail
    bool unsaved = false;
    std::size_t saved_members = 0;  // in the file, the unsaved one not counted
};

CorrectionsStore::CorrectionsStore(std::filesystem::path corrections_path, DebugSink debug)
    : path_(std::move(corrections_path)), debug_(std::move(debug)) {}

CorrectionsStore::~CorrectionsStore() {
    if (preload_.joinable()) {
        preload_.join();
    }
}

void CorrectionsStore::set_save_failure_listener(SaveFailureListener listener) {
    save_failure_listener_ = std::move(listener);
}

void CorrectionsStore::preload() {
    if (preload_.joinable()) {
        return;
    }
    preload_ = std::thread([this] {
        try {
            table();
        } catch (...) {
            // The first use builds it again and reports what went wrong.
        }
    });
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

CorrectionsStore::UserState& CorrectionsStore::current_user_state() const {
    const FileStamp stamp = stamp_of(path_);
    if (user_ && (user_->unsaved || user_->stamp == stamp)) {
        return *user_;
    }
    auto state = std::make_unique<UserState>();
    state->stamp = stamp;
    if (stamp.exists) {
        std::string bytes;
        try {
            bytes = read_whole_file(path_);
        } catch (const std::exception& e) {
            debug(std::string("Corrections load error: ") + e.what());
            state->unreadable = true;
        }
        if (!state->unreadable) {
            try {
                state->doc = parse_user_file(bytes);
                state->saved_members = state->doc.members.size();
            } catch (const std::exception& e) {
                debug(std::string("Corrections load error: ") + e.what());
                state->unparsable = true;
            }
        }
    }
    user_ = std::move(state);
    return *user_;
}

CorrectionList CorrectionsStore::load_corrections() const noexcept {
    try {
        std::lock_guard lock(user_mutex_);
        return merge_user_corrections(user_corrections(current_user_state().doc));
    } catch (...) {
        return builtin_list();
    }
}

int CorrectionsStore::user_correction_count() const noexcept {
    try {
        std::lock_guard lock(user_mutex_);
        return static_cast<int>(current_user_state().saved_members);
    } catch (...) {
        return 0;
    }
}

std::shared_ptr<const CorrectionTable> CorrectionsStore::table() const {
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(cache_mutex_);
        if (corrections_cache_) {
            return corrections_cache_;
        }
        generation = cache_generation_;
    }
    // Built without the lock: two threads may both build, which is harmless.
    auto built = std::make_shared<const CorrectionTable>(load_corrections());
    std::lock_guard lock(cache_mutex_);
    if (corrections_cache_) {
        return corrections_cache_;
    }
    if (cache_generation_ == generation) {
        corrections_cache_ = built;
    }
    return built;
}

std::string CorrectionsStore::apply_corrections(std::string_view text) const noexcept {
    return run_text_step(text, [this](std::string_view valid) { return table()->apply(valid); });
}

void CorrectionsStore::drop_table() noexcept {
    std::lock_guard lock(cache_mutex_);
    corrections_cache_.reset();
    ++cache_generation_;
}

void CorrectionsStore::drop_cache() noexcept {
    {
        std::lock_guard lock(user_mutex_);
        user_.reset();
    }
    drop_table();
}

bool CorrectionsStore::save_user_correction(std::string_view wrong,
                                            std::string_view correct) noexcept {
    try {
        const std::string key = utf8_lower(trim_space(to_valid_utf8(wrong)));
        const std::string value(trim_space(to_valid_utf8(correct)));
        if (key.empty() || value.empty()) {
            return false;
        }
        std::lock_guard lock(user_mutex_);
        bool saved = false;
        try {
            UserState& state = current_user_state();
            if (state.unparsable) {
                const auto kept = keep_corrupt_file(path_);
                debug("Corrections load error: unparsable file kept as " + kept.string());
                state = UserState{};
            }
            state.doc.set(key, Json(value));
            try {
                if (state.unreadable) {
                    throw std::runtime_error("cannot read " + path_.string() +
                                             ": not a regular file");
                }
                write_file_replacing(path_, serialize(state.doc));
                state.unsaved = false;
                state.saved_members = state.doc.members.size();
                state.stamp = stamp_of(path_);
                saved = true;
            } catch (const std::exception& e) {
                state.unsaved = true;
                debug(std::string("Save correction error: ") + e.what());
                if (save_failure_listener_) {
                    save_failure_listener_(e.what());
                }
            }
        } catch (const std::exception& e) {
            debug(std::string("Save correction error: ") + e.what());
        }
        drop_table();
        return saved;
    } catch (...) {
        return false;
    }
}

}  // namespace tavaro::textfix
