// settings.json made hostile on purpose: deep, wide, huge, a FIFO, a device.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/settings_store.h"
#include "platform/fake/fake_platform.h"
#include "support/temp_dir.h"

namespace tavaro {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;
using Map = SettingsStore::Map;

class SettingsStoreHostileTest : public ::testing::Test {
  protected:
    TempDir dir_;
    platform::FakeTokenProtector tokens_;
    std::filesystem::path path_ = dir_ / "settings.json";
};

std::string nested(int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']');
}

TEST_F(SettingsStoreHostileTest,
       hostile_files_give_the_defaults_and_are_kept_aside_with_their_own_names) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
    };
    std::string many = "{";
    for (int i = 0; i < 1001; ++i) {
        many += (i ? ", \"k" : "\"k") + std::to_string(i) + "\": 0";
    }
    many += "}";
    const std::vector<Case> cases = {
        // Once a crash at every start: the recursive copy and writer ran out
        // of stack at the first save.
        {"10,000 levels deep",
         [](const auto& p) {
             write_file(p, "{\"hotkey_keys\": 5, \"x\": " + nested(10'000) + "}");
         }},
        {"33 levels deep", [](const auto& p) { write_file(p, "{\"x\": " + nested(32) + "}"); }},
        {"1,001 keys", [&](const auto& p) { write_file(p, many); }},
        {"over 1 MB",
         [](const auto& p) { write_file(p, "{\"x\": \"" + std::string(1 << 20, 'a') + "\"}"); }},
        // Once a start that never ended, and one that read until memory ran out.
        {"a FIFO", [](const auto& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
        {"a link to /dev/zero",
         [](const auto& p) { std::filesystem::create_symlink("/dev/zero", p); }},
        // Read, it would hand another file's values to the app.
        {"a link to another program's settings",
         [&](const auto& p) { std::filesystem::create_symlink(dir_ / "theirs.json", p); }},
    };
    write_file(dir_ / "theirs.json", "{\"mode\": \"Toggle\", \"theirs\": 1}");
    std::set<std::filesystem::path> kept;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.make(path_);
        SettingsStore store(path_, tokens_);
        store.load_settings();
        EXPECT_EQ(store.snapshot(), SettingsStore::defaults());
        EXPECT_TRUE(store.set_aside_path().empty());
        store.set("mode", "Push-to-Talk");
        store.save_settings();
        EXPECT_EQ(Map::parse(read_file(path_))["mode"], "Push-to-Talk");
        const auto aside = store.set_aside_path();
        EXPECT_EQ(aside.parent_path(), dir_.path());
        EXPECT_EQ(aside.filename().string().rfind("settings.json.corrupt", 0), 0u) << aside;
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(aside)));
        kept.insert(aside);
        std::filesystem::remove(path_);
    }
    // Every bad file keeps its own copy; none overwrote an earlier one.
    EXPECT_EQ(kept.size(), cases.size());
    EXPECT_EQ(read_file(dir_ / "theirs.json"), "{\"mode\": \"Toggle\", \"theirs\": 1}");
    std::filesystem::remove(dir_ / "settings.json.corrupt");  // the FIFO or the link may be here
    SettingsStore well(path_, tokens_);
    well.load_settings();
    EXPECT_EQ(well.get_int("token_expires_at", -1), 0);
    EXPECT_TRUE(well.set_aside_path().empty());
    // Depth 32 is still read.
    write_file(path_, "{\"x\": " + nested(31) + "}");
    well.load_settings();
    EXPECT_EQ(well.get("x"), Map::parse(nested(31)));
}

}  // namespace
}  // namespace tavaro
