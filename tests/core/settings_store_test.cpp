/*
 * Exercises the settings store against real files: what a load accepts, the exact bytes a save
 * writes, and how typed reads treat values of the wrong kind. Most cases follow one path: write or
 * omit settings.json, load, change values with set, save, then parse the file or load it into a
 * second store. The fake token protector stands between the two sides, so tokens are compared in
 * clear through the store and in protected form on disk. Later cases cover failing saves and saves
 * from several threads at once.
 */
#include "core/settings_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "core/settings_json.h"
#include "platform/fake/fake_platform.h"
#include "support/temp_dir.h"

namespace tavaro {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;
using Map = SettingsStore::Map;

// Compared byte for byte with both the serializer's output and a saved file, so key order and the
// space after each comma and colon matter. A change to the default settings has to be made here
// too.
constexpr char kDefaultsLine[] =
    R"({"mode": "Toggle", "hotkey_keys": ["Key.f9"], "polish": true, "mode_type": "clean", )"
    R"("dialect_profile": "Standard", "onboarding_completed": false, "auth_token": "", )"
    R"("refresh_token": "", "token_expires_at": 0, "user_email": "", "hotkey_sound_enabled": true})";

class SettingsStoreTest : public ::testing::Test {
  protected:
    // path_ is initialized from dir_, and members are built in declaration order, so dir_ must
    // stay above it.
    TempDir dir_;
    platform::FakeTokenProtector tokens_;
    std::filesystem::path path_ = dir_ / "settings.json";

    // The file is written before load_settings runs, so the returned store already reflects the
    // text, or the defaults if the text cannot be used.
    std::unique_ptr<SettingsStore> loaded_from(const std::string& text) {
        write_file(path_, text);
        auto store = std::make_unique<SettingsStore>(path_, tokens_);
        store->load_settings();
        return store;
    }
};

TEST_F(SettingsStoreTest, unreadable_files_give_the_defaults) {
    // These fail in different ways: nothing at all, valid JSON that is not an object (the array,
    // null and the string), an object cut off midway, and a complete object followed by a stray
    // brace.
    for (const std::string text :
         {"", "[1, 2]", R"({"mode": "Push-to-Talk", "hotk)", "null", "\"text\"", "{\"a\": 1}}"}) {
        SCOPED_TRACE(text);
        SettingsStore store(path_, tokens_);
        write_file(path_, text);
        store.load_settings();
        EXPECT_EQ(store.snapshot(), SettingsStore::defaults());
    }
    // A missing file must give the defaults as well, this time checked in their serialized form.
    std::filesystem::remove(path_);
    SettingsStore store(path_, tokens_);
    store.load_settings();
    EXPECT_EQ(serialize_settings_line(store.snapshot()), kDefaultsLine);
}

TEST_F(SettingsStoreTest, keeps_extra_keys_in_file_order_and_replaces_table_keys) {
    auto store_ptr = loaded_from(
        R"({"zeta": [1, {"b": 2}], "mode": "Push-to-Talk", "alpha": null, "polish": "odd"})");
    SettingsStore& store = *store_ptr;
    const Map m = store.snapshot();
    // Four keys are loaded, but mode and polish take the place of defaults, so 11 defaults plus
    // zeta and alpha make 13.
    ASSERT_EQ(m.size(), 13u);
    EXPECT_EQ(m["mode"], "Push-to-Talk");
    EXPECT_EQ(m["polish"], "odd");  // whatever its value
    EXPECT_EQ(m.begin().key(), "mode");
    std::vector<std::string> tail;
    // Skips the 11 default keys; what follows must keep the file's order, zeta before alpha, not
    // alphabetical order.
    for (auto it = std::next(m.begin(), 11); it != m.end(); ++it) {
        tail.push_back(it.key());
    }
    EXPECT_EQ(tail, (std::vector<std::string>{"zeta", "alpha"}));

    store.save_settings();
    const std::string saved = read_file(path_);
    // The closing brace in the pattern proves that the extra keys come last, straight after the
    // final default key.
    EXPECT_NE(saved.find(R"("hotkey_sound_enabled": true, "zeta": [1, {"b": 2}], "alpha": null})"),
              std::string::npos)
        << saved;
    EXPECT_NE(saved.find(R"({"mode": "Push-to-Talk", )"), std::string::npos) << saved;
}

TEST_F(SettingsStoreTest, tokens_are_clear_in_memory_and_protected_on_disk) {
    // Clear text from an earlier version, and a value protected for someone else.
    auto store_ptr = loaded_from(
        R"({"auth_token": "clear-access", "refresh_token": "NOT-OURS:abc", "user_email": "a@b.c"})");
    SettingsStore& store = *store_ptr;
    EXPECT_EQ(store.get_string("auth_token"), "clear-access");
    // A value that cannot be unprotected is kept as it stands instead of being dropped.
    EXPECT_EQ(store.get_string("refresh_token"), "NOT-OURS:abc");

    store.save_settings();
    const Map on_disk = Map::parse(read_file(path_));
    EXPECT_EQ(on_disk["auth_token"], tokens_.protect("clear-access"));
    // The whole unreadable value is protected again as if it were clear text, so the next load
    // gives back the same string rather than losing it.
    EXPECT_EQ(on_disk["refresh_token"], tokens_.protect("NOT-OURS:abc"));
    EXPECT_EQ(on_disk["user_email"], "a@b.c");
    EXPECT_EQ(read_file(path_).find("clear-access"), std::string::npos);

    SettingsStore again(path_, tokens_);
    again.load_settings();
    EXPECT_EQ(again.get_string("auth_token"), "clear-access");
    EXPECT_EQ(again.get_string("refresh_token"), "NOT-OURS:abc");
}

TEST_F(SettingsStoreTest, empty_tokens_stay_empty) {
    SettingsStore store(path_, tokens_);
    // Saving without a load first writes the defaults the store was built with.
    store.save_settings();
    EXPECT_EQ(read_file(path_), kDefaultsLine);
}

TEST_F(SettingsStoreTest, writes_the_exact_single_line_format) {
    SettingsStore store(path_, tokens_);
    store.set("user_email", "priyā@example.in");
    store.set("token_expires_at", 1767225600);
    store.set("note", "ok 🎙\"\\\n\x01");
    store.set("hotkey_keys", Map::array({"Key.ctrl_l", "'a'"}));
    store.save_settings();
    EXPECT_EQ(
        read_file(path_),
        R"({"mode": "Toggle", "hotkey_keys": ["Key.ctrl_l", "'a'"], "polish": true, )"
        R"("mode_type": "clean", "dialect_profile": "Standard", "onboarding_completed": false, )"
        R"("auth_token": "", "refresh_token": "", "token_expires_at": 1767225600, )"
        R"("user_email": "priy\u0101@example.in", "hotkey_sound_enabled": true, )"
        R"("note": "ok \ud83c\udf99\"\\\n\u0001"})");
    // And it reads back to the same map.
    SettingsStore again(path_, tokens_);
    again.load_settings();
    EXPECT_EQ(again.snapshot(), store.snapshot());
}

TEST_F(SettingsStoreTest, unparsable_file_is_kept_aside_once_before_the_first_save) {
    auto store_ptr = loaded_from("{\"mode\": \"Push-to-T");
    SettingsStore& store = *store_ptr;
    EXPECT_TRUE(store.unreadable_file_pending());
    // Loading only marks the file as unreadable; it is the first save that keeps it aside, so
    // until then there is no path to report.
    EXPECT_EQ(store.set_aside_path(), std::filesystem::path());
    store.set("mode_type", "transcribe");
    store.save_settings();
    EXPECT_FALSE(store.unreadable_file_pending());
    ASSERT_FALSE(store.set_aside_path().empty());
    // Whatever name the store picks, it reports the file it kept.
    EXPECT_EQ(read_file(store.set_aside_path()), "{\"mode\": \"Push-to-T");
    EXPECT_EQ(read_file(dir_ / "settings.json.corrupt"), "{\"mode\": \"Push-to-T");
    EXPECT_EQ(Map::parse(read_file(path_))["mode_type"], "transcribe");

    // Later saves leave the kept copy alone.
    store.set("mode_type", "translate");
    store.save_settings();
    // The second save replaces a good file, so it must not overwrite the copy of the broken one.
    EXPECT_EQ(read_file(dir_ / "settings.json.corrupt"), "{\"mode\": \"Push-to-T");
}

TEST_F(SettingsStoreTest, failed_save_reports_and_leaves_the_old_file) {
    SettingsStore store(path_, tokens_);
    store.save_settings();
    // Taken after a successful save, so the failing one below has a complete file that it must
    // leave untouched.
    const std::string before = read_file(path_);

    store.set("mode", "Push-to-Talk");
    tokens_.fail_protect = true;
    store.set("auth_token", "secret");
    EXPECT_THROW(store.save_settings(), std::runtime_error);
    EXPECT_EQ(read_file(path_), before);
    // The failed save does not roll back memory: the new mode stays in use although the file still
    // has the old one.
    EXPECT_EQ(store.get_string("mode"), "Push-to-Talk");

    // Turned off again so that the next throw can only come from the missing folder.
    tokens_.fail_protect = false;
    SettingsStore gone(dir_ / "missing-folder" / "settings.json", tokens_);
    EXPECT_THROW(gone.save_settings(), std::runtime_error);
}

TEST_F(SettingsStoreTest, settings_file_is_user_only) {
    SettingsStore store(path_, tokens_);
    store.save_settings();
    const auto perms = std::filesystem::status(path_).permissions();
    EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
              std::filesystem::perms::none);
}

TEST_F(SettingsStoreTest, concurrent_saves_leave_only_complete_snapshots) {
    SettingsStore store(path_, tokens_);
    // Gives the reader a complete file before the writers start.
    store.save_settings();
    std::atomic<bool> stop{false};
    std::atomic<int> bad_reads{0};
    std::thread reader([&] {
        while (!stop) {
            // Windows may refuse the open while the file is being replaced;
            // only what is read counts.
            std::ifstream in(path_, std::ios::binary);
            if (!in) {
                continue;
            }
            std::ostringstream text;
            text << in.rdbuf();
            // With exceptions off, broken text gives a discarded value, which is not an object and
            // is counted below. A throw would leave the thread function and end the whole test
            // program.
            const Map parsed = Map::parse(text.str(), nullptr, false);
            // Every complete snapshot holds at least the 11 default keys.
            if (!parsed.is_object() || parsed.size() < 11) {
                ++bad_reads;
            }
            in.close();
            // A reader that never lets go would hold the file open for good,
            // which Windows answers by refusing the writers' replace.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) {
                store.set("writer_" + std::to_string(t), i);
                store.save_settings();
            }
        });
    }
    for (auto& w : writers) {
        w.join();
    }
    // The reader loops until this is set, so it must come after the writers are joined and before
    // the reader is.
    stop = true;
    reader.join();
    EXPECT_EQ(bad_reads.load(), 0);
    const Map final_file = Map::parse(read_file(path_));
    // Each writer's last value is 99. If an older snapshot could replace a newer file, another
    // writer's key might still read 98 here.
    for (int t = 0; t < 4; ++t) {
        EXPECT_EQ(final_file["writer_" + std::to_string(t)], 99);
    }
}

// A wrong type gives the fallback, or an empty list for the hotkeys, without conversion: 5 is not
// a string and 1 is not a bool. Numbers are the exception, as 12.9 is cut to 12.
TEST_F(SettingsStoreTest, typed_reads_fall_back_on_wrong_types) {
    auto store_ptr = loaded_from(
        R"({"mode": 5, "hotkey_keys": "Key.f9", "token_expires_at": 12.9, "onboarding_completed": 1})");
    SettingsStore& store = *store_ptr;
    EXPECT_EQ(store.get_string("mode", "Toggle"), "Toggle");
    EXPECT_TRUE(store.get_string_list("hotkey_keys").empty());
    EXPECT_EQ(store.get_int("token_expires_at", 0), 12);
    EXPECT_FALSE(store.get_bool("onboarding_completed", false));
    EXPECT_TRUE(store.get("absent").is_null());
}

// The fallback 7 differs from the default expiry of 0, so the two cannot be confused.
// 18446744073709551615 is above the signed 64-bit maximum of 9223372036854775807, while 9.2e18 is
// just below it and converts exactly.
TEST_F(SettingsStoreTest, numbers_outside_the_integer_range_read_as_the_fallback) {
    auto store = loaded_from(
        R"({"token_expires_at": 1e300, "a": -1e300, "b": 18446744073709551615, "c": 9.2e18})");
    EXPECT_EQ(store->get_int("token_expires_at", 7), 7);
    EXPECT_EQ(store->get_int("a", 7), 7);
    EXPECT_EQ(store->get_int("b", 7), 7);
    EXPECT_EQ(store->get_int("c", 7), 9200000000000000000);
}

TEST_F(SettingsStoreTest, a_failed_save_is_told_and_the_values_stay_for_the_session) {
    SettingsStore store(path_, tokens_);
    store.load_settings();
    std::vector<std::string> told;
    store.set_save_failure_listener([&](const std::string& why) { told.push_back(why); });
    // A directory in the file's place (permissions do not stop root).
    std::filesystem::create_directory(path_);
    store.set("mode", "Push-to-Talk");
    EXPECT_THROW(store.save_settings(), std::runtime_error);
    // The listener is called once per failed save, in addition to the exception.
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("settings.json"), std::string::npos) << told[0];
    EXPECT_EQ(store.get_string("mode"), "Push-to-Talk");
    // A failed save must leave no temporary file beside the target.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "settings.json.tmp"));
    EXPECT_TRUE(std::filesystem::is_directory(path_));
}

}  // namespace
}  // namespace tavaro
