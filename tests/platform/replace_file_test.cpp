/*
 * Replaces files in a temporary folder and checks both the content and the error code, since
 * failures are reported through the code. A successful replacement uses up the temporary file, and
 * a failed one leaves the target as it was. The guarded read is tested at its size limit and on
 * paths that are not files.
 */
#include "platform/replace_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "support/temp_dir.h"

namespace tavaro::platform {
namespace {

using test::read_file;
using test::write_file;

TEST(ReplaceFile, replaces_a_file_that_a_reader_holds_open) {
    test::TempDir dir;
    write_file(dir / "settings.json", "old");
    write_file(dir / "settings.json.tmp", "new");
    // Windows refuses the replacement while the reader has the file open.
    std::atomic<bool> opened{false};
    // Keeps the stream open for 100 ms after signalling; it closes when the lambda returns.
    std::thread reader([&] {
        std::ifstream in(dir / "settings.json");
        opened = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    });
    // Without this wait the replacement could be over before the reader has opened the file.
    while (!opened) {
    }
    std::error_code ec;
    replace_file(dir / "settings.json.tmp", dir / "settings.json", ec);
    reader.join();
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_EQ(read_file(dir / "settings.json"), "new");
    EXPECT_FALSE(std::filesystem::exists(dir / "settings.json.tmp"));
}

TEST(ReplaceFile, a_missing_source_is_an_error_and_keeps_the_target) {
    test::TempDir dir;
    write_file(dir / "settings.json", "old");
    std::error_code ec;
    replace_file(dir / "absent.tmp", dir / "settings.json", ec);
    EXPECT_TRUE(ec);
    EXPECT_EQ(read_file(dir / "settings.json"), "old");
}

// The part of the durable write and the guarded read that every system
// shares; FIFOs, devices and a full disk are in file_safety_test.cpp.
TEST(WriteFileDurably, replaces_the_file_and_fails_cleanly_on_a_folder_in_its_place) {
    test::TempDir dir;
    // The u8 literal makes the path from UTF-8 whatever the system's code page is.
    const auto path = dir.path() / std::filesystem::path(u8"réglages राम.json");
    write_file(path, "old");
    std::error_code ec;
    write_file_durably(path, "new", ec);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_EQ(read_file(path), "new");
    // The temporary name is the full name plus ".tmp", so "corrections.json" becomes
    // "corrections.json.tmp".
    auto tmp = path;
    tmp += ".tmp";
    EXPECT_FALSE(std::filesystem::exists(tmp));

    const auto taken = dir / "corrections.json";
    std::filesystem::create_directory(taken);
    write_file_durably(taken, "{}", ec);
    EXPECT_TRUE(ec);
    EXPECT_TRUE(std::filesystem::is_directory(taken));
    EXPECT_FALSE(std::filesystem::exists(dir / "corrections.json.tmp"));
}

TEST(ReadRegularFile, reads_a_file_within_the_limit_and_refuses_folders) {
    test::TempDir dir;
    const auto path = dir.path() / std::filesystem::path(u8"réglages राम.json");
    write_file(path, std::string(100, 'x'));
    std::error_code ec;
    EXPECT_EQ(read_regular_file(path, 100, ec).size(), 100u);
    EXPECT_FALSE(ec) << ec.message();
    // The limit is inclusive: 100 bytes pass at 100 and are refused at 99, with no partial content
    // returned.
    EXPECT_EQ(read_regular_file(path, 99, ec), "");
    EXPECT_EQ(ec, std::errc::file_too_large);
    EXPECT_EQ(read_regular_file(dir.path(), 100, ec), "");
    EXPECT_TRUE(ec);
    EXPECT_EQ(read_regular_file(dir / "absent", 100, ec), "");
    EXPECT_TRUE(ec);
}

}  // namespace
}  // namespace tavaro::platform
