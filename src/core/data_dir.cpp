#include "core/data_dir.h"

#include <chrono>
#include <system_error>

namespace tavaro {
namespace fs = std::filesystem;

namespace {

constexpr auto kOwnerOnly = fs::perms::owner_all;

// Files an earlier version left readable by others (the log, recordings).
// Ignored when it fails, like the rest of the clean-up.
void make_user_only(const fs::path& file) {
    std::error_code ec;
    fs::permissions(file, fs::perms::group_all | fs::perms::others_all, fs::perm_options::remove,
                    ec);
}

// Copies a whole tree, keeping modification times (fs::copy does not).
void copy_tree(const fs::path& from, const fs::path& to) {
    fs::create_directories(to);
    for (const auto& entry : fs::directory_iterator(from)) {
        const fs::path target = to / entry.path().filename();
        if (entry.is_directory()) {
            copy_tree(entry.path(), target);
        } else if (entry.is_regular_file()) {
            fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing);
            fs::last_write_time(target, entry.last_write_time());
        }
    }
    // After the content, which would change it again. A folder's time is
    // only kept where the system lets it be set: Windows' C runtime cannot
    // set one, and only the files' times matter (recordings age by them).
    std::error_code ec;
    const auto time = fs::last_write_time(from, ec);
    if (!ec) {
        fs::last_write_time(to, time, ec);
    }
}

// The copy goes to a side folder first and is renamed into place whole, so a
// copy that fails part-way never leaves a half-migrated data directory.
void migrate(const fs::path& old_dir, const fs::path& new_dir) {
    fs::path staging = new_dir;
    staging += ".migrating";
    std::error_code ec;
    fs::remove_all(staging, ec);
    try {
        copy_tree(old_dir, staging);
        fs::rename(staging, new_dir);
    } catch (const fs::filesystem_error&) {
        fs::remove_all(staging, ec);
    }
}

}  // namespace

DataPaths DataPaths::in(const fs::path& data_dir) {
    DataPaths p;
    p.data_dir = data_dir;
    p.settings_path = data_dir / "settings.json";
    p.audio_tmp = data_dir / "input.wav";
    p.audio_debug_dir = data_dir / "audio_debug";
    p.corrections_path = data_dir / "corrections.json";
    p.log_path = data_dir / "streaming.log";
    return p;
}

fs::path get_settings_path(const std::optional<std::string>& appdata, const std::string& home) {
    const fs::path base = (appdata && !appdata->empty()) ? fs::path(*appdata) : fs::path(home);
    const fs::path new_dir = base / "Tavaro";
    const fs::path old_dir = base / "TavaroSarvam";

    std::error_code ec;
    if (!fs::exists(new_dir, ec) && fs::is_directory(old_dir, ec)) {
        migrate(old_dir, new_dir);
    }
    if (!fs::exists(new_dir, ec)) {
        fs::create_directories(new_dir, ec);
    }
    // The folder holds the session tokens and the user's recordings.
    fs::permissions(new_dir, kOwnerOnly, fs::perm_options::replace, ec);
    fs::create_directories(new_dir / "audio_debug", ec);
    fs::permissions(new_dir / "audio_debug", kOwnerOnly, fs::perm_options::replace, ec);
    return new_dir / "settings.json";
}

void cleanup_old_chunks(const DataPaths& paths) {
    cleanup_old_chunks(paths, fs::file_time_type::clock::now());
}

void cleanup_old_chunks(const DataPaths& paths, fs::file_time_type now) {
    std::error_code ec;
    for (fs::directory_iterator it(paths.data_dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with("input_chunk") && name.ends_with(".wav")) {
            std::error_code remove_ec;
            fs::remove(it->path(), remove_ec);
        } else if (std::error_code type_ec; it->is_regular_file(type_ec)) {
            make_user_only(it->path());
        }
    }

    const auto cutoff = now - std::chrono::seconds(86'400);
    ec.clear();
    if (!fs::is_directory(paths.audio_debug_dir, ec)) {
        return;
    }
    for (fs::directory_iterator it(paths.audio_debug_dir, ec), end; !ec && it != end;
         it.increment(ec)) {
        if (!it->path().filename().string().ends_with(".wav")) {
            continue;
        }
        std::error_code file_ec;
        const auto mtime = fs::last_write_time(it->path(), file_ec);
        if (!file_ec && mtime < cutoff) {
            fs::remove(it->path(), file_ec);
        } else {
            make_user_only(it->path());
        }
    }
}

}  // namespace tavaro
