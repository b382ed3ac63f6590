// The POSIX side of the file helpers: FIFOs, devices and a disk that fills up.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/own_file.h"
#include "platform/replace_file.h"
#include "support/temp_dir.h"

namespace tavaro::platform {
namespace {

using test::read_file;
using test::write_file;

// One error_code serves all the calls, so a success also has to clear what the failure before it
// left there.
TEST(WriteFileDurably, replaces_the_file_user_only_and_leaves_nothing_on_failure) {
    test::TempDir dir;
    const auto path = dir / "settings.json";
    write_file(path, "old");
    std::error_code ec;
    write_file_durably(path, "new", ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(read_file(path), "new");
    // The whole mode is compared, so a single group or other bit fails the test.
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // A full disk, as the file-size limit makes it: the write fails midway.
    // The old file stays and no empty or half .tmp is left behind.
    signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write past the limit fails with an error; by default the signal
    // would end the test program.
    rlimit old_limit{};
    getrlimit(RLIMIT_FSIZE, &old_limit);
    rlimit small = old_limit;
    // Lowering just the soft limit lets an unprivileged process raise it again afterwards. Of the
    // 24 bytes below, four fit.
    small.rlim_cur = 4;
    setrlimit(RLIMIT_FSIZE, &small);
    write_file_durably(path, "far more than four bytes", ec);
    // Put back before the checks, because the limit holds for the whole process, including later
    // tests and a report file.
    setrlimit(RLIMIT_FSIZE, &old_limit);
    EXPECT_TRUE(ec);
    EXPECT_EQ(read_file(path), "new");
    EXPECT_FALSE(std::filesystem::exists(dir / "settings.json.tmp"));

    // A directory where the file belongs.
    const auto taken = dir / "corrections.json";
    // A file cannot be renamed over a directory, so this fails at the replacing step, with the new
    // text possibly already written; the temporary file has to go in that case as well.
    std::filesystem::create_directory(taken);
    write_file_durably(taken, "{}", ec);
    EXPECT_TRUE(ec);
    EXPECT_TRUE(std::filesystem::is_directory(taken));
    EXPECT_FALSE(std::filesystem::exists(dir / "corrections.json.tmp"));

    // A link left under the temporary name is replaced, not written through.
    write_file(dir / "elsewhere", "untouched");
    // Opening the temporary name in the ordinary way would follow this link and put "newer" into
    // elsewhere.
    std::filesystem::create_symlink(dir / "elsewhere", dir / "settings.json.tmp");
    write_file_durably(path, "newer", ec);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_EQ(read_file(path), "newer");
    EXPECT_EQ(read_file(dir / "elsewhere"), "untouched");
}

TEST(ReadRegularFile, reads_files_and_refuses_fifos_devices_and_oversized_ones) {
    test::TempDir dir;
    write_file(dir / "plain", "{\"a\": 1}");
    std::filesystem::create_symlink(dir / "plain", dir / "link");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    // Reading /dev/zero has no end, so a size limit checked from the reported file size would not
    // help. As the link to plain is accepted, what counts is the file a link leads to, not the
    // link itself.
    std::filesystem::create_symlink("/dev/zero", dir / "zero");
    write_file(dir / "large", std::string(2000, 'x'));

    std::error_code ec;
    EXPECT_EQ(read_regular_file(dir / "plain", 100, ec), "{\"a\": 1}");
    EXPECT_FALSE(ec);
    EXPECT_EQ(read_regular_file(dir / "link", 100, ec), "{\"a\": 1}");
    EXPECT_FALSE(ec);
    // Each returns at once; a FIFO without a writer used to block forever.
    for (const char* name : {"fifo", "zero", "missing"}) {
        EXPECT_EQ(read_regular_file(dir / name, 100, ec), "") << name;
        EXPECT_TRUE(ec) << name;
    }
    // The limit is inclusive: 2000 bytes are refused at 1999 and returned whole at 2000.
    EXPECT_EQ(read_regular_file(dir / "large", 1999, ec), "");
    EXPECT_EQ(ec, std::errc::file_too_large);
    EXPECT_EQ(read_regular_file(dir / "large", 2000, ec).size(), 2000u);
    EXPECT_FALSE(ec);
}

// Runs the two functions side by side on each kind of entry: an empty reason must go with a
// successful touch, and any other reason with an error. Links are refused here even when their
// target is a plain file, unlike in read_regular_file().
TEST(OwnFile, only_the_users_regular_files_are_used_and_nothing_behind_a_link_changes) {
    test::TempDir dir;
    write_file(dir / "plain", "kept");
    write_file(dir / "target", "someone else's");
    std::filesystem::create_symlink(dir / "target", dir / "link");
    std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(dir / "folder");
    struct Case {
        const char* name;
        const char* reason;
    };
    // "missing" has no reason against it, so the touch creates it; its mode is checked after the
    // loop.
    const Case cases[] = {{"plain", ""},
                          {"missing", ""},
                          {"link", "is a symbolic link"},
                          {"dangling", "is a symbolic link"},
                          {"fifo", "is not a regular file"},
                          {"folder", "is not a regular file"}};
    for (const Case& c : cases) {
        EXPECT_EQ(foreign_file_reason(dir / c.name), c.reason) << c.name;
        std::error_code ec;
        // Returns at once for the FIFO, which has no reader.
        touch_own_file(dir / c.name, ec);
        EXPECT_EQ(static_cast<bool>(ec), *c.reason != '\0') << c.name;
    }
    EXPECT_EQ(read_file(dir / "plain"), "kept");
    EXPECT_EQ(read_file(dir / "target"), "someone else's");
    // Creating a file through the dangling link would have made its target appear.
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
    EXPECT_EQ(std::filesystem::status(dir / "missing").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // Giving a file to another user takes root, so other accounts skip this part.
    if (::geteuid() == 0) {
        write_file(dir / "theirs", "");
        ASSERT_EQ(::chown((dir / "theirs").c_str(), 65534, 65534), 0);
        EXPECT_EQ(foreign_file_reason(dir / "theirs"), "belongs to another user");
        std::error_code ec;
        touch_own_file(dir / "theirs", ec);
        EXPECT_TRUE(ec);
    }
}

}  // namespace
}  // namespace tavaro::platform
