/*
 * Runs HistoryStore on real SQLite files, each in its own temporary folder. The constructor does
 * the delicate work, since opening a path may migrate the file, refuse it or move it aside and
 * start over. Tests of those paths therefore put the file in place first, through run_sql,
 * write_file or a link, and open the store afterwards. Where a test goes on to read the raw bytes
 * or open the path again, an inner scope closes the first store beforehand. The remaining tests
 * cover editing, searching and two stores writing to one file at once.
 */
#include "history/history_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

using tavaro::history::HistoryEntry;
using tavaro::history::HistoryError;
using tavaro::history::HistoryStore;
using tavaro::test::read_file;
using tavaro::test::TempDir;
using tavaro::test::write_file;

namespace {

// Duration and mode are fixed, so a test varies just the time, text and outcome. Other fields keep
// their defaults, and a test that needs an error, a target process or an audio path sets it on the
// returned entry.
HistoryEntry entry(std::int64_t at, std::string text, std::string outcome = "pasted") {
    HistoryEntry e;
    e.started_at_ms = at;
    e.duration_ms = 1500;
    e.output_mode = "transcribe";
    e.final_text = std::move(text);
    e.outcome = std::move(outcome);
    return e;
}

// Goes to SQLite directly, so a test can prepare a schema or version number that the store itself
// would not write. It has to return void because ASSERT_EQ leaves the function with a plain
// return.
void run_sql(const std::filesystem::path& path, const char* sql) {
    sqlite3* db = nullptr;
    // SQLite takes UTF-8 file names on every system.
    const std::u8string name = path.u8string();
    ASSERT_EQ(sqlite3_open(reinterpret_cast<const char*>(name.c_str()), &db), SQLITE_OK);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
    EXPECT_EQ(rc, SQLITE_OK) << (error != nullptr ? error : "");
    // SQLite allocates the message, so it is released here, after the expectation above has
    // printed it. sqlite3_free accepts null, which is what a successful run leaves.
    sqlite3_free(error);
    sqlite3_close(db);
}

}  // namespace

TEST(HistoryStoreTest, keeps_entries_newest_first_and_finds_them_by_any_text) {
    TempDir dir;
    HistoryStore store(dir / "history.sqlite3");
    // The start times go in as 1000, 3000, 2000, so neither insertion order nor its reverse would
    // pass for newest first. Sorted by start time, the failed entry comes first and this one last.
    const auto old_id = store.add(entry(1000, "budget for march"));
    auto failed = entry(3000, "", "speech failed");
    failed.error = "Couldn't connect to server";
    failed.target_process = "/usr/bin/xterm";
    store.add(failed);
    store.add(entry(2000, "100% sure_thing"));

    const auto all = store.list();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].started_at_ms, 3000);
    EXPECT_EQ(all[2].id, old_id);
    EXPECT_EQ(all[0].error, "Couldn't connect to server");

    struct Case {
        const char* search;
        std::size_t hits;
    };
    // Letter case is ignored, and the error and target process are searched as well as the text.
    // The signs % and _ are wildcards in SQL LIKE and would match all three rows if passed
    // through; taken literally, each is found just in "100% sure_thing". The quoted input has to
    // stay a search text and match nothing.
    for (const Case& c : {Case{"BUDGET", 1}, Case{"connect", 1}, Case{"xterm", 1}, Case{"%", 1},
                          Case{"_", 1}, Case{"' OR 1=1 --", 0}, Case{"", 3}}) {
        EXPECT_EQ(store.list(c.search).size(), c.hits) << c.search;
    }

    // This is a copy of the stored row that carries its id, which is how update knows the row to
    // change. Nothing reaches the database before update is called.
    auto changed = *store.find(old_id);
    changed.final_text = "budget for april";
    changed.outcome = "pasted";
    changed.started_at_ms = 99'999;  // not rewritten
    store.update(changed);
    EXPECT_EQ(store.find(old_id)->final_text, "budget for april");
    EXPECT_EQ(store.find(old_id)->started_at_ms, 1000);

    store.remove(old_id);
    EXPECT_FALSE(store.find(old_id).has_value());
    // Two of the three entries are still stored at this point, so clear has rows to delete.
    store.clear();
    EXPECT_EQ(store.count(), 0u);
}

#ifndef _WIN32
// Left out on Windows, which has no owner, group and other permission bits of this kind. On the
// other systems the file must end up as 0600: read and write for the owner, nothing for anyone
// else.
TEST(HistoryStoreTest, the_database_is_the_users_alone) {
    TempDir dir;
    HistoryStore store(dir / "history.sqlite3");
    store.add(entry(1, "x"));
    const auto perms = std::filesystem::status(dir / "history.sqlite3").permissions();
    EXPECT_EQ(perms & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}
#endif

TEST(HistoryStoreTest, migrates_the_first_schema_keeping_its_rows) {
    TempDir dir;
    const auto path = dir / "history.sqlite3";
    // The first schema calls the text column "text" and has no column for the audio path. Setting
    // user_version to 1 marks the file as that version, so opening it has to migrate the row, not
    // just read it.
    run_sql(path,
            "CREATE TABLE dictations (id INTEGER PRIMARY KEY AUTOINCREMENT,"
            " started_at INTEGER NOT NULL, duration_ms INTEGER NOT NULL DEFAULT 0,"
            " output_mode TEXT NOT NULL DEFAULT '', text TEXT NOT NULL DEFAULT '',"
            " outcome TEXT NOT NULL DEFAULT '');"
            "INSERT INTO dictations (started_at, duration_ms, output_mode, text, outcome)"
            " VALUES (500, 2000, 'clean', 'Meeting moved to Friday.', 'pasted');"
            "PRAGMA user_version = 1;");
    {
        HistoryStore store(path);
        EXPECT_FALSE(store.started_over());
        const auto rows = store.list();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].final_text, "Meeting moved to Friday.");
        EXPECT_EQ(rows[0].output_mode, "clean");
        EXPECT_EQ(rows[0].audio_path, "");
        auto e = entry(600, "new");
        e.audio_path = "history_audio/2.wav";
        store.add(e);
    }
    // Opened again, it is already current and keeps both.
    HistoryStore again(path);
    EXPECT_EQ(again.count(), 2u);
    // The new entry's start time of 600 is later than the migrated row's 500, so it is listed
    // first.
    EXPECT_EQ(again.list()[0].audio_path, "history_audio/2.wav");
}

// A file from a newer version is not treated as damage: the constructor throws, and the file is
// neither changed nor renamed to the .corrupt name.
TEST(HistoryStoreTest, a_newer_schema_is_left_untouched) {
    TempDir dir;
    const auto path = dir / "history.sqlite3";
    run_sql(path, "CREATE TABLE future (x); PRAGMA user_version = 99;");
    const std::string before = read_file(path);
    EXPECT_THROW(HistoryStore{path}, HistoryError);
    // Compared inside EXPECT_TRUE so that a failure does not print the binary contents of both
    // files.
    EXPECT_TRUE(read_file(path) == before);
    EXPECT_FALSE(std::filesystem::exists(dir / "history.sqlite3.corrupt"));
}

// The data folder lies below the user's profile, whose name is often outside
// ASCII and outside the ANSI code page of Windows: the file must land under
// exactly that name, not a lossy "?" spelling beside it.
TEST(HistoryStoreTest, works_in_a_folder_named_outside_ascii) {
    TempDir dir;
    const std::u8string folder_name = u8"J\u00f6rg \u65e5\u672c \u0926\u0947\u0935";
    const auto folder = dir.path() / folder_name;
    std::filesystem::create_directory(folder);
    const auto path = folder / "history.sqlite3";
    {
        HistoryStore store(path);
        store.add(entry(1, "kept"));
    }
    // Lists the parent folder, because a file written under a respelled name would show up there
    // as a second entry.
    std::vector<std::filesystem::path> beside;
    for (const auto& item : std::filesystem::directory_iterator(dir.path())) {
        beside.push_back(item.path().filename());
    }
    ASSERT_EQ(beside.size(), 1u);
    EXPECT_TRUE(beside[0].u8string() == folder_name);
    EXPECT_GT(std::filesystem::file_size(path), 0u);
    HistoryStore again(path);
    ASSERT_EQ(again.count(), 1u);
    EXPECT_EQ(again.list()[0].final_text, "kept");

    // Messages name the file in UTF-8 too.
    const auto newer = folder / "newer.sqlite3";
    run_sql(newer, "PRAGMA user_version = 99;");
    // A try block in place of EXPECT_THROW, since the message itself is examined.
    try {
        HistoryStore store(newer);
        ADD_FAILURE() << "a newer schema was opened";
    } catch (const HistoryError& e) {
        const std::u8string name = newer.u8string();
        // The name is copied byte by byte because u8string holds char8_t while what() returns
        // plain char; the UTF-8 bytes stay the same.
        EXPECT_NE(std::string(e.what()).find(std::string(name.begin(), name.end())),
                  std::string::npos)
            << e.what();
    }
}

// Covers damage that shows in the header and damage that lies behind a valid one. In both cases
// the old bytes must survive under the .corrupt name and the new store must be usable.
TEST(HistoryStoreTest, a_damaged_file_is_kept_aside_and_a_new_one_started) {
    struct Case {
        const char* name;
        bool valid_header;
    };
    for (const Case& c : {Case{"not a database", false}, Case{"damaged pages", true}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto path = dir / "history.sqlite3";
        std::string damaged;
        if (c.valid_header) {
            {
                HistoryStore store(path);
                // 200 rows of 200 characters make about 40,000 bytes of text, well beyond the 8192
                // bytes required below, so the garbage covers more than one page.
                for (int i = 0; i < 200; ++i) {
                    store.add(entry(i, std::string(200, 'a')));
                }
            }
            damaged = read_file(path);
            ASSERT_GT(damaged.size(), 8192u);
            // Garbage over the second page onwards; the header stays valid.
            for (std::size_t i = 4096; i < damaged.size(); ++i) {
                // The cast keeps the low byte, so the values step by 7 and wrap: offset 4096 gives
                // 0 and offset 4097 gives 7.
                damaged[i] = static_cast<char>(i * 7);
            }
        } else {
            damaged = "these are not the pages of a database, just text ";
            damaged += std::string(5000, 'x');
        }
        write_file(path, damaged);

        HistoryStore store(path);
        EXPECT_TRUE(store.started_over());
        EXPECT_TRUE(read_file(dir / "history.sqlite3.corrupt") == damaged);
        EXPECT_EQ(store.count(), 0u);
        store.add(entry(1, "works again"));
        EXPECT_EQ(store.list()[0].final_text, "works again");
    }
}

// A link in the data folder (to another program's database) or a file that
// is no database file at all is set aside like a damaged one; what it
// pointed to is left exactly as it was.
TEST(HistoryStoreTest, a_link_or_special_file_in_its_place_is_set_aside_untouched) {
    TempDir dir;
    const auto other = dir / "other.sqlite3";
    run_sql(other, "CREATE TABLE t (x); INSERT INTO t VALUES (1);");
    // Group and others may read this file. If the store narrowed the permissions of its own path
    // through the link, the comparison further down would show it.
    std::filesystem::permissions(
        other, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                   std::filesystem::perms::group_read | std::filesystem::perms::others_read);
    const std::string before = read_file(other);
    const auto path = dir / "history.sqlite3";
    std::error_code ec;
    std::filesystem::create_symlink(other, path, ec);
    // Some systems or accounts may not create links. The error_code overload reports that without
    // throwing, and the test is skipped before it has checked anything.
    if (ec) {
        GTEST_SKIP() << "no symbolic links here: " << ec.message();
    }
    // A side file behind a link would take SQLite's writes elsewhere too.
    auto wal = path;
    wal += "-wal";
    // The target does not exist, so if it appears later, something was written through this link.
    std::filesystem::create_symlink(dir / "elsewhere-wal", wal);
    {
        HistoryStore store(path);
        EXPECT_TRUE(store.started_over());
        EXPECT_NE(store.set_aside_reason().find("link"), std::string::npos)
            << store.set_aside_reason();
        store.add(entry(1, "mine"));
        EXPECT_EQ(store.count(), 1u);
    }
    EXPECT_EQ(read_file(other), before);
    EXPECT_EQ(std::filesystem::status(other).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read | std::filesystem::perms::others_read);
    EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere-wal"));
    // is_symlink looks at the link itself, which shows that the link was moved aside and not the
    // file behind it.
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "history.sqlite3.corrupt"));
    EXPECT_FALSE(std::filesystem::is_symlink(path));

    // A folder in its place is set aside too.
    TempDir second;
    std::filesystem::create_directory(second / "history.sqlite3");
    HistoryStore store(second / "history.sqlite3");
    EXPECT_TRUE(store.started_over());
    EXPECT_TRUE(std::filesystem::is_directory(second / "history.sqlite3.corrupt"));
}

TEST(HistoryStoreTest, concurrent_writers_lose_nothing) {
    TempDir dir;
    const auto path = dir / "history.sqlite3";
    // Two stores stand for two connections (a second app instance); each
    // is shared by several threads, as the writer and the window share one.
    HistoryStore first(path);
    HistoryStore second(path);
    constexpr int kThreads = 4;
    constexpr int kEach = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Threads 0 and 2 use the first store, 1 and 3 the second, so calls compete both within
        // one connection and between two.
        HistoryStore& store = t % 2 == 0 ? first : second;
        // t is captured by value because the loop goes on changing it. The store reference names
        // first or second, which both outlive the joined threads.
        threads.emplace_back([&store, t] {
            for (int i = 0; i < kEach; ++i) {
                const auto id = store.add(entry(t * 1000 + i, "thread " + std::to_string(t)));
                auto e = *store.find(id);
                e.outcome = "paste failed";
                store.update(e);
                // The result is not used; the search is there to overlap with the other threads'
                // writes.
                store.list("thread", 5);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    // 4 threads of 50 entries make 200, all visible through the first store although half went in
    // through the second.
    EXPECT_EQ(first.count(), std::size_t{kThreads * kEach});
    EXPECT_EQ(second.list("paste failed").size(), 0u);  // outcome is not searched
    for (const auto& e : second.list()) {
        EXPECT_EQ(e.outcome, "paste failed");
    }
}
