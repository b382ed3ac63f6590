/*
 * Checks how the data folder is found, created, migrated and cleaned, using real files in
 * temporary directories. get_settings_path() does more than return a path: it creates the folder
 * tree and takes over the contents of a previous folder. cleanup_old_chunks() then works on the
 * paths that DataPaths::in() derives from a folder. Tests that pass an application data directory
 * give a home that does not exist when the fallback should play no part.
 */
#include "core/data_dir.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace tavaro {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

TEST(DataDir, resolves_below_appdata_or_home_and_creates_it) {
    TempDir appdata;
    TempDir home;
    // With both directories given, the first one wins; the second call below passes none and falls
    // back to home.
    EXPECT_EQ(get_settings_path(appdata.path().string(), home.path().string()),
              appdata / "Tavaro" / "settings.json");
    EXPECT_TRUE(fs::is_directory(appdata / "Tavaro" / "audio_debug"));

    EXPECT_EQ(get_settings_path(std::nullopt, home.path().string()),
              home / "Tavaro" / "settings.json");
    EXPECT_TRUE(fs::is_directory(home / "Tavaro" / "audio_debug"));
}

TEST(DataDir, creates_the_folder_user_only_and_closes_what_an_earlier_run_left_open) {
    TempDir appdata;
    const fs::path dir = appdata / "Tavaro";
    // An earlier version's folder with the default 0755 and 0644.
    fs::create_directories(dir / "audio_debug");
    write_file(dir / "streaming.log", "old\n");
    // Written just now, so the cleanup below keeps it as a recent recording and its permissions
    // can still be checked.
    write_file(dir / "audio_debug" / "20250101_101010.wav", "RIFF");
    const auto open = fs::perms::group_read | fs::perms::others_read;
    for (const fs::path& p : {dir, dir / "audio_debug"}) {
        fs::permissions(
            p, fs::perms::owner_all | open | fs::perms::group_exec | fs::perms::others_exec);
    }
    for (const fs::path& p : {dir / "streaming.log", dir / "audio_debug" / "20250101_101010.wav"}) {
        fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write | open);
    }

    get_settings_path(appdata.path().string(), "/nonexistent");
    cleanup_old_chunks(DataPaths::in(dir));
    for (const fs::path& p : {dir, dir / "audio_debug", dir / "streaming.log",
                              dir / "audio_debug" / "20250101_101010.wav"}) {
        const auto perms = fs::status(p).permissions();
        // Only group and other bits are tested: 0700 and 0600 pass, while 0755 leaves 0055 and
        // fails.
        EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none) << p;
    }
}

// The modification time has to survive because cleanup judges recordings by it; a copy stamped
// with the current time would be kept for another day.
TEST(DataDir, migrates_the_previous_folder_whole_with_modification_times) {
    TempDir base;
    const fs::path old_dir = base / "TavaroSarvam";
    fs::create_directories(old_dir / "audio_debug");
    write_file(old_dir / "settings.json", R"({"mode": "Push-to-Talk"})");
    write_file(old_dir / "corrections.json", "{}");
    write_file(old_dir / "audio_debug" / "20250101_101010.wav", "RIFF");
    // Whole seconds: Windows keeps file times in steps of 100 ns only.
    const auto old_time = std::chrono::floor<std::chrono::seconds>(
        fs::file_time_type::clock::now() - std::chrono::hours(30));
    fs::last_write_time(old_dir / "audio_debug" / "20250101_101010.wav", old_time);

    get_settings_path(base.path().string(), "/nonexistent");

    const fs::path new_dir = base / "Tavaro";
    EXPECT_EQ(read_file(new_dir / "settings.json"), R"({"mode": "Push-to-Talk"})");
    EXPECT_EQ(read_file(new_dir / "corrections.json"), "{}");
    EXPECT_EQ(fs::last_write_time(new_dir / "audio_debug" / "20250101_101010.wav"), old_time);
    EXPECT_TRUE(fs::exists(old_dir / "settings.json"));  // left in place
    // The intermediate folder must be gone once the migration is complete.
    EXPECT_FALSE(fs::exists(base / "Tavaro.migrating"));
}

// An existing new folder counts even when it is empty, so old settings are not merged into it.
TEST(DataDir, ignores_the_previous_folder_when_both_exist) {
    TempDir base;
    fs::create_directories(base / "TavaroSarvam");
    fs::create_directories(base / "Tavaro");
    write_file(base / "TavaroSarvam" / "settings.json", "{}");
    get_settings_path(base.path().string(), "/nonexistent");
    EXPECT_FALSE(fs::exists(base / "Tavaro" / "settings.json"));
}

TEST(DataDir, cleanup_removes_chunks_and_day_old_recordings_only) {
    TempDir dir;
    const DataPaths paths = DataPaths::in(dir.path());
    fs::create_directories(paths.audio_debug_dir);
    fs::create_directories(dir / "sub");
    for (const char* name :
         {"input_chunk0.wav", "input_chunk12_ab12.wav", "input_sarvam_chunk0.wav",
          "input_chunk3.WAV", "input.wav", "sub/input_chunk1.wav"}) {
        write_file(dir / name, "x");
    }
    // One fixed time sets the file ages and is passed to the cleanup, so the result does not
    // depend on how long the test takes.
    const auto now = fs::file_time_type::clock::now();
    struct Recording {
        const char* name;
        int age_hours;
        bool kept;
    };
    // The limit lies between 23 and 25 hours, and age alone is not enough: c.txt is the oldest but
    // stays because it is not a .wav file.
    const Recording recordings[] = {{"a.wav", 23, true}, {"b.wav", 25, false}, {"c.txt", 48, true}};
    for (const auto& r : recordings) {
        write_file(paths.audio_debug_dir / r.name, "x");
        fs::last_write_time(paths.audio_debug_dir / r.name, now - std::chrono::hours(r.age_hours));
    }

    cleanup_old_chunks(paths, now);

    EXPECT_FALSE(fs::exists(dir / "input_chunk0.wav"));
    EXPECT_FALSE(fs::exists(dir / "input_chunk12_ab12.wav"));
    // These survive for different reasons: another prefix before "chunk", an upper-case extension,
    // no chunk number, and a place in a subfolder, which the cleanup does not enter.
    EXPECT_TRUE(fs::exists(dir / "input_sarvam_chunk0.wav"));
    EXPECT_TRUE(fs::exists(dir / "input_chunk3.WAV"));
    EXPECT_TRUE(fs::exists(dir / "input.wav"));
    EXPECT_TRUE(fs::exists(dir / "sub" / "input_chunk1.wav"));
    for (const auto& r : recordings) {
        EXPECT_EQ(fs::exists(paths.audio_debug_dir / r.name), r.kept) << r.name;
    }
}

TEST(DataDir, cleanup_of_a_missing_folder_is_harmless) {
    TempDir dir;
    // The folder is never created, so the cleanup has to cope with a directory it cannot list.
    EXPECT_NO_THROW(cleanup_old_chunks(DataPaths::in(dir / "absent")));
}

}  // namespace
}  // namespace tavaro
