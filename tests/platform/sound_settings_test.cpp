/*
 * Looks up a sound settings program in a search path and starts it, with small shell scripts in a
 * temporary directory playing the programs. The lookup gets the path and the desktop name as
 * arguments, so each case states its own environment. The last test passes the lookup's result to
 * start_detached and reads back, from the file the script writes, how it was called.
 */
#include "platform/linux/sound_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace tavaro::platform {
namespace {

namespace fs = std::filesystem;

// A stand-in for a settings program: it writes its arguments to `record`.
void install(const fs::path& dir, const std::string& name, const fs::path& record,
             bool executable = true) {
    fs::create_directories(dir);
    test::write_file(dir / name, "#!/bin/sh\necho \"$0 $*\" > '" + record.string() + "'\n");
    // Mode 0600 lacks the execute bit, so the file exists but does not count as installed.
    chmod((dir / name).c_str(), executable ? 0700 : 0600);
}

TEST(SoundSettings, the_running_desktop_wins_then_the_first_installed_in_path_order) {
    test::TempDir dir;
    const fs::path bin = dir.path() / "bin";
    const fs::path local = dir.path() / "local";
    const fs::path rec = dir.path() / "rec";
    install(bin, "pavucontrol", rec);
    install(bin, "gnome-control-center", rec);
    install(local, "systemsettings", rec);
    install(local, "mate-volume-control", rec, /*executable=*/false);
    // "local" comes first, yet with no desktop named, pavucontrol from "bin" is expected over
    // systemsettings from "local": position in the path does not decide between different
    // programs.
    const std::string path = local.string() + ":" + bin.string();
    const struct {
        const char* desktop;
        fs::path program;
        std::vector<std::string> arguments;
    } cases[] = {
        {"", bin / "pavucontrol", {}},
        {"GNOME", bin / "gnome-control-center", {"sound"}},
        {"ubuntu:GNOME", bin / "gnome-control-center", {"sound"}},
        {"KDE", local / "systemsettings", {"kcm_pulseaudio"}},
        // Its own program is not executable: the plain mixer it is.
        {"MATE", bin / "pavucontrol", {}},
    };
    for (const auto& c : cases) {
        const auto found = find_sound_settings_program(path, c.desktop);
        ASSERT_TRUE(found) << c.desktop;
        EXPECT_EQ(found->path, c.program.string()) << c.desktop;
        EXPECT_EQ(found->arguments, c.arguments) << c.desktop;
    }
}

TEST(SoundSettings, nothing_when_none_is_installed_or_only_in_a_relative_folder) {
    test::TempDir dir;
    install(dir.path() / "bin", "cinnamon-settings", dir.path() / "rec", false);
    install(dir.path() / "rel", "pavucontrol", dir.path() / "rec");
    const fs::path old = fs::current_path();
    // Makes "rel" resolve to a real folder with an executable pavucontrol, so the lookup must turn
    // the entry down for being relative.
    fs::current_path(dir.path());
    EXPECT_FALSE(find_sound_settings_program((dir.path() / "bin").string() + "::rel", ""));
    fs::current_path(old);
    EXPECT_FALSE(find_sound_settings_program("", "GNOME"));
}

TEST(SoundSettings, start_detached_runs_the_program_with_its_arguments) {
    test::TempDir dir;
    const fs::path rec = dir.path() / "rec";
    install(dir.path(), "gnome-control-center", rec);
    const auto found = find_sound_settings_program(dir.path().string(), "GNOME");
    ASSERT_TRUE(found);
    ASSERT_TRUE(start_detached(*found));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The shell creates the file before echo fills it, so the final newline, not existence alone,
    // shows that the record is complete.
    while (!(fs::exists(rec) && test::read_file(rec).ends_with("\n")) &&
           std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(test::read_file(rec), (dir.path() / "gnome-control-center").string() + " sound\n");
    EXPECT_FALSE(start_detached({(dir.path() / "missing").string(), {}}));
}

}  // namespace
}  // namespace tavaro::platform
