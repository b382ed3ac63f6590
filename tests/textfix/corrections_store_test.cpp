/*
 * Runs CorrectionsStore against a real corrections.json in a temporary folder. A save is accepted
 * at once and written later on the store's worker, so the tests call wait_until_idle() before they
 * look at the file. The first fixture covers what is stored, merged, refused and kept aside. The
 * second stops the store's read at a ReadGate, so that a test can act while a big file is still
 * being read. The last test applies corrections from several threads while another saves.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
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

// The order of the members matters: the store is built last and destroyed first, so the folder and
// the list of debug lines are still there for work its destructor finishes.
class CorrectionsStoreTest : public ::testing::Test {
  protected:
    TempDir dir_;
    std::filesystem::path file_ = dir_ / "corrections.json";
    std::vector<std::string> debug_lines_;
    CorrectionsStore store_{file_, [this](std::string_view l) { debug_lines_.emplace_back(l); }};
};

TEST_F(CorrectionsStoreTest, save_trims_lowercases_and_keeps_order) {
    EXPECT_TRUE(store_.save_user_correction("  Swiggi ", " Swiggy  "));
    // Lower-casing has to reach beyond ASCII, and it applies to the key alone; the value keeps its
    // case.
    EXPECT_TRUE(store_.save_user_correction("ÉCOLE", "École"));
    EXPECT_TRUE(store_.save_user_correction("zz", "ZZ"));
    // Becomes the same key as the first save, so it replaces that value in its old place and adds
    // no row at the end.
    EXPECT_TRUE(store_.save_user_correction("SWIGGI", "Swiggy!"));
    store_.wait_until_idle();
    EXPECT_EQ(read_file(file_),
              "{\n  \"swiggi\": \"Swiggy!\",\n  \"école\": \"École\",\n  \"zz\": \"ZZ\"\n}");
    EXPECT_TRUE(debug_lines_.empty());
}

TEST_F(CorrectionsStoreTest, empty_key_or_value_writes_nothing) {
    EXPECT_FALSE(store_.save_user_correction("   ", "x"));
    // Tabs and line breaks count as blanks as well, so this value is empty once trimmed.
    EXPECT_FALSE(store_.save_user_correction("x", "\t \n"));
    EXPECT_FALSE(store_.save_user_correction("", ""));
    store_.wait_until_idle();
    EXPECT_FALSE(std::filesystem::exists(file_));
}

TEST_F(CorrectionsStoreTest, a_save_is_in_use_before_it_is_written) {
    write_file(file_, R"({"swiggi": "Swiggy"})");
    // Waiting also gets the file written above read, so the next call can use its row.
    store_.wait_until_idle();
    EXPECT_EQ(store_.apply_corrections("swiggi order"), "Swiggy order");
    EXPECT_TRUE(store_.save_user_correction("zomato", "ZOMATO"));
    EXPECT_EQ(store_.apply_corrections("swiggi zomato"), "Swiggy ZOMATO");
    // One row from the file and the one just added, without waiting for the write.
    EXPECT_EQ(store_.user_correction_count(), 2);
    store_.wait_until_idle();
    // With the file gone and the cache dropped, both user rows are lost. What remains is the
    // built-in table, which has "zomato" but not "swiggi".
    std::filesystem::remove(file_);
    store_.drop_cache();
    store_.wait_until_idle();
    EXPECT_EQ(store_.apply_corrections("swiggi zomato"), "swiggi Zomato");
}

TEST_F(CorrectionsStoreTest, load_merges_user_rows_and_ignores_bad_members) {
    write_file(file_, R"({"zomato": "ZOMATO", "n": 5, "new key": "New", "swiggy": null})");
    // The built-in table has 404 rows. "zomato" overrides row 1 in place and "new key" is appended
    // at index 404, making 405; the number and the null are passed over without a debug line.
    const CorrectionList merged = store_.load_corrections();
    ASSERT_EQ(merged.size(), 405u);
    EXPECT_EQ(merged[1].value, "ZOMATO");
    EXPECT_EQ(merged[0].value, "Swiggy");
    EXPECT_EQ(merged[404], (Correction{"new key", "New"}));
    EXPECT_TRUE(debug_lines_.empty());
}

TEST_F(CorrectionsStoreTest, unreadable_file_counts_as_no_user_corrections) {
    // Three ways to be unusable: broken syntax, a top level that is not an object, and a string
    // that is not valid UTF-8.
    for (const std::string& content :
         {std::string("{not json"), std::string("[1, 2]"), std::string("{\"a\": \"\xff\"}")}) {
        // Cleared for each content, so that exactly one line per load can be checked.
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
    store_.wait_until_idle();
    EXPECT_EQ(read_file(dir_ / "corrections.json.corrupt"), "{broken");
    EXPECT_EQ(read_file(file_), "{\n  \"a\": \"A\"\n}");

    // The name ending in .corrupt is taken by now. The second bad file must get another name, or
    // the first one's content would be lost.
    write_file(file_, "also broken");
    EXPECT_TRUE(store_.save_user_correction("b", "B"));
    store_.wait_until_idle();
    EXPECT_EQ(read_file(dir_ / "corrections.json.corrupt"), "{broken");
    int stamped = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
        const std::string name = entry.path().filename().string();
        // The part after the dash is chosen by the store, so the test finds the file by its
        // prefix.
        if (name.rfind("corrections.json.corrupt-", 0) == 0) {
            ++stamped;
            EXPECT_EQ(read_file(entry.path()), "also broken");
        }
    }
    EXPECT_EQ(stamped, 1);
    // "a" does not come back: it was in the file that was overwritten by hand, and the save starts
    // from what the file holds.
    EXPECT_EQ(read_file(file_), "{\n  \"b\": \"B\"\n}");
}

TEST_F(CorrectionsStoreTest, a_failed_write_is_told_and_keeps_the_cache) {
    std::vector<std::string> told;
    // The listener refers to a local that the fixture's store outlives, so no save may still be
    // pending when the test ends.
    store_.set_save_failure_listener([&told](const std::string& why) { told.push_back(why); });
    // A write that works comes first, so that there is a file and a cached row for the failure to
    // leave alone.
    EXPECT_TRUE(store_.save_user_correction("swiggi", "Swiggy"));
    store_.wait_until_idle();
    EXPECT_EQ(store_.apply_corrections("swiggi"), "Swiggy");
    // Directories stand in for files that cannot be written (the tests may
    // run as root, for whom permissions do not stop a write).
    std::filesystem::create_directory(dir_ / "corrections.json.tmp");
    debug_lines_.clear();
    // Still true: the result says that the correction was accepted. The failure is reported later,
    // by the debug line and the listener, with the same reason.
    EXPECT_TRUE(store_.save_user_correction("x", "X"));
    store_.wait_until_idle();
    ASSERT_EQ(debug_lines_.size(), 1u);
    EXPECT_EQ(debug_lines_[0].rfind("Save correction error: ", 0), 0u) << debug_lines_[0];
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(debug_lines_[0], "Save correction error: " + told[0]);
    EXPECT_EQ(read_file(file_), "{\n  \"swiggi\": \"Swiggy\"\n}");
    EXPECT_EQ(store_.apply_corrections("swiggi x"), "Swiggy X");
    // Counted as saved only once written.
    EXPECT_EQ(store_.user_correction_count(), 1);

    // The second round frees the temporary name and blocks the final one instead, with a directory
    // where the file should be.
    std::filesystem::remove(dir_ / "corrections.json.tmp");
    std::filesystem::remove(file_);
    std::filesystem::create_directory(file_);
    debug_lines_.clear();
    EXPECT_TRUE(store_.save_user_correction("x", "X"));
    store_.wait_until_idle();
    ASSERT_EQ(debug_lines_.size(), 1u);
    EXPECT_EQ(debug_lines_[0].rfind("Save correction error: ", 0), 0u) << debug_lines_[0];
    EXPECT_EQ(told.size(), 2u);
    EXPECT_TRUE(std::filesystem::is_directory(file_));
    // The row's file is gone, so this answer can only come from the copy in memory.
    EXPECT_EQ(store_.apply_corrections("swiggi"), "Swiggy");
}

TEST_F(CorrectionsStoreTest, keeps_members_it_does_not_use_when_saving) {
    write_file(file_, "{\"n\": 5, \"a\": \"A\"}");
    EXPECT_TRUE(store_.save_user_correction("b", "B"));
    store_.wait_until_idle();
    // The number is no correction but stays in the file, in its old position, and the new row goes
    // to the end.
    EXPECT_EQ(read_file(file_), "{\n  \"n\": 5,\n  \"a\": \"A\",\n  \"b\": \"B\"\n}");
}

TEST_F(CorrectionsStoreTest, deeply_nested_files_are_refused_and_kept_aside) {
    // A 20 KB file once crashed the next save: the recursive copy and writer
    // of a 10,000-deep value ran out of stack.
    const std::string deep =
        "{\"a\": \"A\", \"x\": " + std::string(10'000, '[') + std::string(10'000, ']') + "}";
    write_file(file_, deep);
    // The file is refused as a whole, so its valid row "a" is not used either and the 404 built-in
    // rows are left.
    EXPECT_EQ(store_.load_corrections().size(), 404u);
    ASSERT_EQ(debug_lines_.size(), 1u);
    EXPECT_NE(debug_lines_[0].find("nested"), std::string::npos) << debug_lines_[0];
    EXPECT_TRUE(store_.save_user_correction("b", "B"));
    store_.wait_until_idle();
    // The save starts a new file, but the refused text is first kept in full beside it.
    EXPECT_EQ(read_file(dir_ / "corrections.json.corrupt"), deep);
    EXPECT_EQ(read_file(file_), "{\n  \"b\": \"B\"\n}");

    // 32 levels, the top object counted, are still a file to keep.
    write_file(file_, "{\"x\": " + std::string(31, '[') + std::string(31, ']') + "}");
    EXPECT_TRUE(store_.save_user_correction("c", "C"));
    store_.wait_until_idle();
    EXPECT_EQ(store_.user_correction_count(), 2);
}

TEST_F(CorrectionsStoreTest, repeated_keys_and_unused_members_survive_a_save_as_before) {
    write_file(file_, R"({"a": "1", "n": {"deep": [1, {"k": null}]}, "b": "2", "a": "3"})");
    const CorrectionList merged = store_.load_corrections();
    // For a repeated key the last value wins but the first position stays, so "a" with "3" comes
    // before "b".
    EXPECT_EQ(merged[404], (Correction{"a", "3"}));
    EXPECT_EQ(merged[405], (Correction{"b", "2"}));
    EXPECT_TRUE(store_.save_user_correction("c", "C"));
    store_.wait_until_idle();
    // The layout nlohmann's dump(2) gives the same object.
    EXPECT_EQ(read_file(file_),
              nlohmann::ordered_json::parse(
                  R"({"a": "3", "n": {"deep": [1, {"k": null}]}, "b": "2", "c": "C"})")
                  .dump(2));
}

TEST_F(CorrectionsStoreTest, the_file_is_read_again_only_when_it_changed) {
    write_file(file_, R"({"a": "A"})");
    store_.wait_until_idle();
    EXPECT_EQ(store_.user_correction_count(), 1);
    EXPECT_TRUE(store_.save_user_correction("b", "B"));
    store_.wait_until_idle();
    // Same size and time, other bytes: the copy in memory is what counts, so
    // a save does not read the whole file again.
    const auto written = std::filesystem::last_write_time(file_);
    const std::string saved = read_file(file_);
    std::string other = saved;
    // Moves past the opening quote and swaps one letter, which leaves the file's size as it was.
    other[other.find("\"B\"") + 1] = 'Z';
    write_file(file_, other);
    // Setting the old time back makes the file look untouched to a check of size and time.
    std::filesystem::last_write_time(file_, written);
    EXPECT_TRUE(store_.save_user_correction("c", "C"));
    store_.wait_until_idle();
    // "B" and not "Z": the save wrote out the copy in memory.
    EXPECT_EQ(read_file(file_), "{\n  \"a\": \"A\",\n  \"b\": \"B\",\n  \"c\": \"C\"\n}");

    // A change by hand is seen.
    write_file(file_, R"({"d": "D"})");
    // Five seconds are enough to show even where the file system keeps coarse times.
    std::filesystem::last_write_time(file_, written + std::chrono::seconds(5));
    store_.wait_until_idle();
    // The new content replaces the earlier user rows and is not merged with them, so "d" is the
    // single row left.
    EXPECT_EQ(store_.user_correction_count(), 1);
    EXPECT_EQ(store_.apply_corrections("d"), "D");
}

TEST_F(CorrectionsStoreTest, a_correction_that_could_not_be_saved_is_used_for_the_session) {
    // The name is blocked before the first save, so this correction has never been on disk.
    std::filesystem::create_directory(file_);
    EXPECT_TRUE(store_.save_user_correction("swiggi", "Swiggy!"));
    store_.wait_until_idle();
    EXPECT_EQ(store_.apply_corrections("a swiggi"), "a Swiggy!");
    EXPECT_TRUE(std::filesystem::is_directory(file_));
    // The failed save must not leave its temporary file behind.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "corrections.json.tmp"));
}

// Holds the store's reads of corrections.json while held, so that a test
// can act while one is in progress.
class ReadGate {
  public:
    // Has to come before the call that starts the read, because pass() lets a read through when
    // the gate is open.
    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        // The reader and wait_for_reader() share one condition variable, so all waiters are woken
        // and check their own flag.
        changed_.notify_all();
    }
    // Returns once a read is waiting at the gate.
    void wait_for_reader() {
        std::unique_lock lock(mutex_);
        // Waits on a flag, so a reader that arrived earlier is noticed too. There is no time
        // limit: if no read starts, the test hangs here.
        changed_.wait(lock, [this] { return waiting_; });
    }
    // The store's read hook.
    void pass() {
        std::unique_lock lock(mutex_);
        if (!held_) {
            return;
        }
        waiting_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !held_; });
        // Reset so that a later hold() waits for a new reader and not for this one.
        waiting_ = false;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool waiting_ = false;
};

// corrections.json with entries "wrong word <i>": "Right Word <i>".
void write_big_file(const std::filesystem::path& path, int entries) {
    std::string text = "{";
    for (int i = 0; i < entries; ++i) {
        // The comma goes before each entry but the first, as JSON allows none after the last.
        text += i ? ",\n  " : "\n  ";
        text +=
            "\"wrong word " + std::to_string(i) + "\": \"Right Word " + std::to_string(i) + "\"";
    }
    text += "\n}";
    write_file(path, text);
}

class CorrectionsStoreReadTest : public ::testing::Test {
  protected:
    static constexpr int kEntries = 20'000;

    // Runs after the members are built, so the store exists before its file does and reads it
    // later.
    void SetUp() override { write_big_file(file_, kEntries); }

    TempDir dir_;
    std::filesystem::path file_ = dir_ / "corrections.json";
    ReadGate gate_;
    // Held by pointer so that a test can destroy the store and then look at the file. Declared
    // after gate_, which its read hook uses until the store is gone.
    std::unique_ptr<CorrectionsStore> store_ = std::make_unique<CorrectionsStore>(
        file_, CorrectionsStore::DebugSink{}, [this] { gate_.pass(); });
};

// What the UI thread does while the first read of a big file is in
// progress: none of it waits for the read, and what it adds survives it.
TEST_F(CorrectionsStoreReadTest, ui_calls_return_during_the_first_read_and_adds_outlive_it) {
    gate_.hold();
    store_->preload();
    gate_.wait_for_reader();

    // No value means that the number is not known yet, which differs from a known 0.
    EXPECT_EQ(store_->user_correction_count(), std::nullopt);
    EXPECT_TRUE(store_->save_user_correction("Zomatoo", "Zomato!"));
    EXPECT_TRUE(store_->save_user_correction("wrong word 1", "first"));
    // The same key again, and one the file has as well: the latest save must win over both.
    EXPECT_TRUE(store_->save_user_correction("wrong word 1", "Replaced"));
    // The built-in table and the corrections added so far.
    EXPECT_EQ(store_->apply_corrections("zomatoo swiggy wrong word 0 wrong word 1"),
              "Zomato! Swiggy wrong word 0 Replaced");
    EXPECT_EQ(store_->user_correction_count(), std::nullopt);
    // The write has to wait for the read, or it would replace the file without the rows not read
    // yet.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "corrections.json.tmp"));

    gate_.release();
    store_->wait_until_idle();
    // Two keys were saved, but "wrong word 1" replaces a row of the file, so the total grows by
    // one.
    EXPECT_EQ(store_->user_correction_count(), kEntries + 1);
    EXPECT_EQ(store_->apply_corrections("zomatoo wrong word 0 wrong word 1 wrong word 2"),
              "Zomato! Right Word 0 Replaced Right Word 2");
    const auto file = nlohmann::json::parse(read_file(file_));
    EXPECT_EQ(file.size(), std::size_t{kEntries + 1});
    EXPECT_EQ(file["wrong word 1"], "Replaced");
    EXPECT_EQ(file["zomatoo"], "Zomato!");
    EXPECT_EQ(file["wrong word 19999"], "Right Word 19999");
}

TEST_F(CorrectionsStoreReadTest, writes_still_queued_are_made_by_the_destructor) {
    gate_.hold();
    store_->preload();
    gate_.wait_for_reader();
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(store_->save_user_correction("added " + std::to_string(i), "Added"));
    }
    EXPECT_TRUE(store_->save_user_correction("added 1", "Last"));
    // Must come before the reset, since the destructor finishes the queued work and would wait for
    // the held read without end.
    gate_.release();
    store_.reset();

    const auto file = nlohmann::json::parse(read_file(file_));
    // Four saves but three keys, as "added 1" was saved twice.
    EXPECT_EQ(file.size(), std::size_t{kEntries + 3});
    EXPECT_EQ(file["added 0"], "Added");
    EXPECT_EQ(file["added 1"], "Last");
    EXPECT_EQ(file["added 2"], "Added");
    EXPECT_EQ(file["wrong word 0"], "Right Word 0");
}

// A change by hand is noticed by the next call and read on the worker; the
// old table serves until that read is done, and what was added meanwhile
// is laid over it.
TEST_F(CorrectionsStoreReadTest, a_change_by_hand_is_read_while_the_old_table_serves) {
    // The first read finishes while the gate is open, so the read held later is the one for the
    // change by hand.
    store_->wait_until_idle();
    ASSERT_EQ(store_->user_correction_count(), kEntries);

    const auto written = std::filesystem::last_write_time(file_);
    write_file(file_, R"({"wrong word 0": "By Hand", "hand": "Hand"})");
    std::filesystem::last_write_time(file_, written + std::chrono::seconds(5));
    gate_.hold();
    // This call notices the new file time and starts the read, yet answers from the old table
    // without waiting.
    EXPECT_EQ(store_->apply_corrections("wrong word 0 hand"), "Right Word 0 hand");
    gate_.wait_for_reader();
    EXPECT_EQ(store_->user_correction_count(), kEntries);
    EXPECT_TRUE(store_->save_user_correction("during", "During"));
    EXPECT_EQ(store_->apply_corrections("wrong word 0 during"), "Right Word 0 During");

    gate_.release();
    store_->wait_until_idle();
    // Two rows written by hand and "during"; the 20,000 old rows are gone, which is why "wrong
    // word 1" stays as it is below.
    EXPECT_EQ(store_->user_correction_count(), 3);
    EXPECT_EQ(store_->apply_corrections("wrong word 0 hand during wrong word 1"),
              "By Hand Hand During wrong word 1");
    EXPECT_EQ(read_file(file_),
              "{\n  \"wrong word 0\": \"By Hand\",\n  \"hand\": \"Hand\",\n  \"during\": "
              "\"During\"\n}");
}

// Clear All removes the file and forgets at once, corrections still being
// written too: the write in progress does not bring the file back.
TEST_F(CorrectionsStoreReadTest, forgetting_wins_over_writes_queued_before_it) {
    gate_.hold();
    store_->preload();
    gate_.wait_for_reader();
    EXPECT_TRUE(store_->save_user_correction("queued", "Queued"));
    // The file goes first: forgetting concerns what the store holds, while a read is still held at
    // the gate.
    std::filesystem::remove(file_);
    store_->forget_user_corrections();
    // A known 0 and not an empty value, although the first read has not finished.
    EXPECT_EQ(store_->user_correction_count(), 0);
    EXPECT_EQ(store_->apply_corrections("queued wrong word 0"), "queued wrong word 0");
    // Lets the held read and the queued write run on; neither may bring back a row or the file.
    gate_.release();
    store_->wait_until_idle();
    EXPECT_FALSE(std::filesystem::exists(file_));
    EXPECT_EQ(store_->user_correction_count(), 0);

    // Forgetting does not end saving: a later correction is written, and it is alone in the file.
    EXPECT_TRUE(store_->save_user_correction("after", "After"));
    store_.reset();
    EXPECT_EQ(read_file(file_), "{\n  \"after\": \"After\"\n}");
}

// Worker threads apply corrections while the UI thread saves and drops.
TEST(CorrectionsStoreThreads, apply_while_saving) {
    TempDir dir;
    CorrectionsStore store(dir / "corrections.json");
    std::atomic<bool> stop{false};
    // The workers just count wrong results, and the test checks the sum once they have been
    // joined.
    std::atomic<int> bad{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < 3; ++i) {
        workers.emplace_back([&] {
            while (!stop.load()) {
                const std::string out = store.apply_corrections("swiggy and w0");
                // Checks the built-in word alone, which must hold at any moment; whether "w0" is
                // corrected yet depends on timing.
                if (out.rfind("Swiggy and ", 0) != 0) {
                    bad++;
                }
            }
        });
    }
    for (int i = 0; i < 30; ++i) {
        // Not "w" + std::to_string(i), which GCC 12 at -O3 misreads (-Wrestrict).
        EXPECT_TRUE(store.save_user_correction(std::string("w").append(std::to_string(i)), "W"));
        // Drops the cache after saves 0, 7, 14, 21 and 28, some of which may not be written yet.
        if (i % 7 == 0) {
            store.drop_cache();
        }
    }
    stop = true;
    for (auto& t : workers) {
        t.join();
    }
    EXPECT_EQ(bad.load(), 0);
    // The first save was followed at once by a drop and the last came after all drops; both must
    // still apply.
    EXPECT_EQ(store.apply_corrections("w0 w29"), "W W");
}

}  // namespace
}  // namespace tavaro::textfix
