#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tavaro {

// The files of the per-user data directory, fixed at process start.
struct DataPaths {
    std::filesystem::path data_dir;
    std::filesystem::path settings_path;     // settings.json
    std::filesystem::path audio_tmp;         // input.wav, base name of old chunk files
    std::filesystem::path audio_debug_dir;   // audio_debug
    std::filesystem::path corrections_path;  // corrections.json
    std::filesystem::path log_path;          // streaming.log

    static DataPaths in(const std::filesystem::path& data_dir);
};

// Resolves the data directory below APPDATA (or the home directory when it is
// unset), carrying over the previous version's "TavaroSarvam" folder when the
// new one does not exist yet, creates it (user-only) and its audio_debug
// folder, and returns the settings file's path.
std::filesystem::path get_settings_path(const std::optional<std::string>& appdata,
                                        const std::string& home);

// Removes the chunk files an earlier run left behind and debug recordings
// older than 24 hours. Failures are ignored file by file.
void cleanup_old_chunks(const DataPaths& paths);
void cleanup_old_chunks(const DataPaths& paths, std::filesystem::file_time_type now);

}  // namespace tavaro
