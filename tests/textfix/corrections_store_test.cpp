#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/temp_dir.h"
#include "textfix/corrections_store.h"

namespace tavaro::textfix {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

class CorrectionsStoreTest : public ::testing::Test {
  protected:
    TempDir dir_;
    std::filesystem::path file_ = dir_ / "corrections.json";
    std::vector<std::string> debug_lines_;
    CorrectionsStore store_{file_, [this](std::string_view l) { debug_lines_.emplace_back(l); }};
};

TEST_F(CorrectionsStoreTest, save_trims_lowercases_and_keeps_order) {
    EXPECT_TRUE(store_.save_user_correction("  Swiggi ", " Swiggy  "));
    EXPECT_TRUE(store_.save_user_correction("ÉCOLE", "École"));
    EXPECT_TRUE(store_.save_user_correction("zz", "ZZ"));
    EXPECT_TRUE(store_.save_user_correction("SWIGGI", "Swiggy!"));
    EXPECT_EQ(read_file(file_),
              "{\n  \"swiggi\": \"Swiggy!\",\n  \"école\": \"École\",\n  \"zz\": \"ZZ\"\n}");
    EXPECT_TRUE(debug_lines_.empty());
}

TEST_F(CorrectionsStoreTest, empty_key_or_value_writes_nothing) {
    EXPECT_FALSE(store_.save_user_correction("   ", "x"));
    EXPECT_FALSE(store_.save_user_correction("x", "\t \n"));
    EXPECT_FALSE(store_.save_user_correction("", ""));
    EXPECT_FALSE(std::filesystem::exists(file_));
}

TEST_F(CorrectionsStoreTest, cache_is_dropped_on_save) {
    EXPECT_EQ(store_.apply_corrections("swiggi order"), "swiggi order");
    // A change by other means waits for the next drop.
    write_file(file_, R"({"swiggi": "Swiggy"})");
    EXPECT_EQ(store_.apply_corrections("swiggi order"), "swiggi order");
    EXPECT_TRUE(store_.save_user_correction("zomato", "ZOMATO"));
    EXPECT_EQ(store_.apply_corrections("swiggi zomato"), "Swiggy ZOMATO");
    std::filesystem::remove(file_);
    store_.drop_cache();
    EXPECT_EQ(store_.apply_corrections("swiggi zomato"), "swiggi Zomato");
}

TEST_F(CorrectionsStoreTest, load_merges_user_rows_and_ignores_bad_members) {
    write_file(file_, R"({"zomato": "ZOMATO", "n": 5, "new key": "New", "swiggy": null})");
    const CorrectionList merged = store_.load_corrections();
    ASSERT_EQ(merged.size(), 405u);
    EXPECT_EQ(merged[1].value, "ZOMATO");
    EXPECT_EQ(merged[0].value, "Swiggy");
    EXPECT_EQ(merged[404], (Correction{"new key", "New"}));
    EXPECT_TRUE(debug_lines_.empty());
}

TEST_F(CorrectionsStoreTest, unreadable_file_counts_as_no_user_corrections) {
    for (const std::string& content :
         {std::string("{not json"), std::string("[1, 2]"), std::string("{\"a\": \"\xff\"}")}) {
        debug_lines_.clear();
        write_file(file_, content);
        EXPECT_EQ(store_.load_corrections().size(), 404u) << content;
        ASSERT_EQ(debug_lines_.size(), 1u) << content;
        EXPECT_EQ(debug_lines_[0].rfind("Corrections load error: ", 0), 0u) << debug_lines_[0];
    }
}

TEST_F(CorrectionsStoreTest, save_keeps_an_unparsable_file_aside) {
    write_file(file_, "{broken");
    EXPECT_TRUE(store_.save_user_correction("a", "A"));
    EXPECT_EQ(read_file(dir_ / "corrections.json.corrupt"), "{broken");
    EXPECT_EQ(read_file(file_), "{\n  \"a\": \"A\"\n}");

    write_file(file_, "also broken");
    EXPECT_TRUE(store_.save_user_correction("b", "B"));
    EXPECT_EQ(read_file(dir_ / "corrections.json.corrupt"), "{broken");
    int stamped = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("corrections.json.corrupt-", 0) == 0) {
            ++stamped;
            EXPECT_EQ(read_file(entry.path()), "also broken");
        }
    }
    EXPECT_EQ(stamped, 1);
    EXPECT_EQ(read_file(file_), "{\n  \"b\": \"B\"\n}");
}

TEST_F(CorrectionsStoreTest, failed_read_or_write_returns_false_and_keeps_the_cache) {
    EXPECT_TRUE(store_.save_user_correction("swiggi", "Swiggy"));
    EXPECT_EQ(store_.apply_corrections("swiggi"), "Swiggy");
    // Directories stand in for files that cannot be written (the tests may
    // run as root, for whom permissions do not stop a write).
    std::filesystem::create_directory(dir_ / "corrections.json.tmp");
    debug_lines_.clear();
    EXPECT_FALSE(store_.save_user_correction("x", "X"));
    ASSERT_EQ(debug_lines_.size(), 1u);
    EXPECT_EQ(debug_lines_[0].rfind("Save correction error: ", 0), 0u) << debug_lines_[0];
    EXPECT_EQ(read_file(file_), "{\n  \"swiggi\": \"Swiggy\"\n}");
    EXPECT_EQ(store_.apply_corrections("swiggi"), "Swiggy");

    std::filesystem::remove(dir_ / "corrections.json.tmp");
    std::filesystem::remove(file_);
    std::filesystem::create_directory(file_);
    debug_lines_.clear();
    EXPECT_FALSE(store_.save_user_correction("x", "X"));
    ASSERT_EQ(debug_lines_.size(), 1u);
    EXPECT_EQ(debug_lines_[0].rfind("Save correction error: ", 0), 0u) << debug_lines_[0];
    EXPECT_TRUE(std::filesystem::is_directory(file_));
    EXPECT_EQ(store_.apply_corrections("swiggi"), "Swiggy");
}

TEST_F(CorrectionsStoreTest, keeps_members_it_does_not_use_when_saving) {
    write_file(file_, "{\"n\": 5, \"a\": \"A\"}");
    EXPECT_TRUE(store_.save_user_correction("b", "B"));
    EXPECT_EQ(read_file(file_), "{\n  \"n\": 5,\n  \"a\": \"A\",\n  \"b\": \"B\"\n}");
}

TEST_F(CorrectionsStoreTest, deeply_nested_files_are_refused_and_kept_aside) {
    // A 20 KB file once crashed the next save: the recursive copy and writer
    // of a 10,000-deep value ran out of stack.
    const std::string deep =
        "{\"a\": \"A\", \"x\": " + std::string(10'000, '[') + std::string(10'000, ']') + "}";
    write_file(file_, deep);
    EXPECT_EQ(store_.load_corrections().size(), 404u);
    ASSERT_EQ(debug_lines_.size(), 1u);
    EXPECT_NE(debug_lines_[0].find("nested"), std::string::npos) << debug_lines_[0];
    EXPECT_TRUE(store_.save_user_correction("b", "B"));
    EXPECT_EQ(read_file(dir_ / "corrections.json.corrupt"), deep);
    EXPECT_EQ(read_file(file_), "{\n  \"b\": \"B\"\n}");

    // 32 levels, the top object counted, are still a file to keep.
    write_file(file_, "{\"x\": " + std::string(31, '[') + std::string(31, ']') + "}");
    EXPECT_TRUE(store_.save_user_correction("c", "C"));
    EXPECT_EQ(store_.user_correction_count(), 2);
}

TEST_F(CorrectionsStoreTest, repeated_keys_and_unused_members_survive_a_save_as_before) {
    write_file(file_, R"({"a": "1", "n": {"deep": [1, {"k": null}]}, "b": "2", "a": "3"})");
    const CorrectionList merged = store_.load_corrections();
    EXPECT_EQ(merged[404], (Correction{"a", "3"}));
    EXPECT_EQ(merged[405], (Correction{"b", "2"}));
    EXPECT_TRUE(store_.save_user_correction("c", "C"));
    // The layout nlohmann's dump(2) gives the same object.
    EXPECT_EQ(read_file(file_),
              nlohmann::ordered_json::parse(
                  R"({"a": "3", "n": {"deep": [1, {"k": null}]}, "b": "2", "c": "C"})")
                  .dump(2));
}

TEST_F(CorrectionsStoreTest, the_file_is_read_again_only_when_it_changed) {
    write_file(file_, R"({"a": "A"})");
    EXPECT_EQ(store_.user_correction_count(), 1);
    EXPECT_TRUE(store_.save_user_correction("b", "B"));
    // Same size and time, other bytes: the copy in memory is what counts, so
    // a save does not read the whole file again.
    const auto written = std::filesystem::last_write_time(file_);
    const std::string saved = read_file(file_);
    std::string other = saved;
    other[other.find("\"B\"") + 1] = 'Z';
    write_file(file_, other);
    std::filesystem::last_write_time(file_, written);
    EXPECT_TRUE(store_.save_user_correction("c", "C"));
    EXPECT_EQ(read_file(file_), "{\n  \"a\": \"A\",\n  \"b\": \"B\",\n  \"c\": \"C\"\n}");

    // A change by hand is seen.
    write_file(file_, R"({"d": "D"})");
    std::filesystem::last_write_time(file_, written + std::chrono::seconds(5));
    EXPECT_EQ(store_.user_correction_count(), 1);
    EXPECT_EQ(store_.apply_corrections("d"), "D");
}

TEST_F(CorrectionsStoreTest, a_correction_that_could_not_be_saved_is_used_for_the_session) {
    std::filesystem::create_directory(file_);
    EXPECT_FALSE(store_.save_user_correction("swiggi", "Swiggy!"));
    EXPECT_EQ(store_.apply_corrections("a swiggi"), "a Swiggy!");
    EXPECT_TRUE(std::filesystem::is_directory(file_));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "corrections.json.tmp"));
}

// Worker threads apply corrections while the UI thread saves and drops.
TEST(CorrectionsStoreThreads, apply_while_saving) {
    TempDir dir;
    CorrectionsStore store(dir / "corrections.json");
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < 3; ++i) {
        workers.emplace_back([&] {
            while (!stop.load()) {
                const std::string out = store.apply_corrections("swiggy and w0");
                if (out.rfind("Swiggy and ", 0) != 0) {
                    bad++;
                }
            }
        });
    }
    for (int i = 0; i < 30; ++i) {
        // Not "w" + std::to_string(i), which GCC 12 at -O3 misreads (-Wrestrict).
        EXPECT_TRUE(store.save_user_correction(std::string("w").append(std::to_string(i)), "W"));
        if (i % 7 == 0) {
            store.drop_cache();
        }
    }
    stop = true;
    for (auto& t : workers) {
        t.join();
    }
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(store.apply_corrections("w0 w29"), "W W");
}

}  // namespace
}  // namespace tavaro::textfix
