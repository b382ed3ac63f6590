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

CorrectionList builtin_list() {
    CorrectionList list;
    list.reserve(kDefaultCorrections.size());
    for (const DefaultCorrection& d : kDefaultCorrections) {
        list.push_back({std::string(d.key), std::string(d.value)});
    }
    return list;
}

// The file's bytes; throws std::runtime_error saying why they cannot be read.
std::string read_whole_file(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        throw std::runtime_error("cannot read " + path.string() + ": not a regular file");
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot open " + path.string() + ": " +
                                 std::generic_category().message(errno));
    }
    std::ostringstream buf;
    buf << in.rdbuf();
    if (in.bad()) {
        throw std::runtime_error("cannot read " + path.string());
    }
    return buf.str();
}

// Throws nlohmann's parse error, or std::runtime_error for valid JSON that is
// not an object.
Json parse_user_file(const std::string& bytes) {
    Json j = Json::parse(bytes);
    if (!j.is_object()) {
        throw std::runtime_error("corrections.json does not hold a JSON object");
    }
    return j;
}

CorrectionList user_corrections(const Json& j) {
    CorrectionList user;
    for (const auto& [key, value] : j.items()) {
        if (value.is_string()) {
            user.push_back({key, value.get<std::string>()});
        }
    }
    return user;
}

// Writes next to the file and moves it into place, so that a failed write
// never leaves a half-written corrections.json behind.
void write_file_replacing(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::path tmp = path;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) {
            throw std::runtime_error("cannot create " + tmp.string() + ": " +
                                     std::generic_category().message(errno));
        }
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.flush();
        if (!out) {
            std::error_code ignored;
            std::filesystem::remove(tmp, ignored);
            throw std::runtime_error("cannot write " + tmp.string());
        }
    }
    std::error_code ec;
    platform::replace_file(tmp, path, ec);
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(tmp, ignored);
        throw std::runtime_error("cannot replace " + path.string() + ": " + ec.message());
    }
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

CorrectionsStore::CorrectionsStore(std::filesystem::path corrections_path, DebugSink debug)
    : path_(std::move(corrections_path)), debug_(std::move(debug)) {}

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

CorrectionList CorrectionsStore::load_corrections() const noexcept {
    try {
        std::error_code ec;
        if (!std::filesystem::exists(path_, ec)) {
            return builtin_list();
        }
        try {
            return merge_user_corrections(
                user_corrections(parse_user_file(read_whole_file(path_))));
        } catch (const std::exception& e) {
            debug(std::string("Corrections load error: ") + e.what());
            return builtin_list();
        }
    } catch (...) {
        return {};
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

void CorrectionsStore::drop_cache() noexcept {
    std::lock_guard lock(cache_mutex_);
    corrections_cache_.reset();
    ++cache_generation_;
}

bool CorrectionsStore::save_user_correction(std::string_view wrong,
                                            std::string_view correct) noexcept {
    try {
        const std::string key = utf8_lower(trim_space(to_valid_utf8(wrong)));
        const std::string value(trim_space(to_valid_utf8(correct)));
        if (key.empty() || value.empty()) {
            return false;
        }
        std::lock_guard lock(save_mutex_);
        try {
            Json user = Json::object();
            std::error_code ec;
            if (std::filesystem::exists(path_, ec)) {
                const std::string bytes = read_whole_file(path_);
                try {
                    user = parse_user_file(bytes);
                } catch (const std::exception& e) {
                    const auto kept = keep_corrupt_file(path_);
                    debug(std::string("Corrections load error: ") + e.what() + " (kept as " +
                          kept.string() + ")");
                }
            }
            user[key] = value;
            write_file_replacing(path_, user.dump(2, ' ', false, Json::error_handler_t::replace));
        } catch (const std::exception& e) {
            debug(std::string("Save correction error: ") + e.what());
            return false;
        }
        drop_cache();
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace tavaro::textfix
