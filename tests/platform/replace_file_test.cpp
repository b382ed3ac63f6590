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
    std::thread reader([&] {
        std::ifstream in(dir / "settings.json");
        opened = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    });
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

}  // namespace
}  // namespace tavaro::platform
