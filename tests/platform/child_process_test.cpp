/*
 * Launches real programs through the process launcher and checks how they start, what lands in
 * their log and how they end. A child runs alongside the test, so its outcome is polled with
 * eventually() and then read from the handle, the log or the process table. Process ids that a
 * test cannot get from a handle reach it through a file in its temporary folder. The last test
 * aborts a forked copy of itself to see what becomes of the child of a dead parent.
 */
#include "platform/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/temp_dir.h"

namespace tavaro::platform {
namespace {

using namespace std::chrono_literals;

// A file that does not exist yet reads as an empty string, so pollers can treat "not there" and
// "nothing written yet" alike.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool process_exists(long pid) {
    // Signal 0 delivers nothing and just asks whether the process could be signalled. A process
    // that has ended but was not yet waited for still counts as existing.
    return ::kill(static_cast<pid_t>(pid), 0) == 0;
}

bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    // One more look after the deadline, so a condition that came true during the last sleep still
    // counts.
    return condition();
}

TEST(ChildProcess, runs_with_the_added_variables_and_its_output_in_the_log) {
    test::TempDir dir;
    const auto log = dir.path() / "server.log";
    // The temporary stream closes at the end of the statement, so the line is in the file before
    // the child opens it. The comparison below expects it first, which means the log is appended
    // to.
    std::ofstream(log) << "earlier run\n";
    auto launcher = create_process_launcher();
    auto child = launcher->start({.program = "/bin/sh",
                                  .arguments = {"-c", "echo \"$TAVARO_TEST_VALUE\"; echo oops >&2"},
                                  .environment = {{"TAVARO_TEST_VALUE", "from the app"}},
                                  .log_file = log});
    ASSERT_TRUE(eventually([&] { return !child->running(); }));
    EXPECT_EQ(read_file(log), "earlier run\nfrom the app\noops\n");
}

TEST(ChildProcess, terminate_ends_the_child_and_what_it_started) {
    test::TempDir dir;
    const auto pid_file = dir.path() / "grandchild.pid";
    auto launcher = create_process_launcher();
    // The shell puts sleep in the background, writes its id and waits, so ending the shell alone
    // would leave the sleep running.
    auto child = launcher->start(
        {.program = "/bin/sh",
         .arguments = {"-c", "sleep 60 & echo $! > '" + pid_file.string() + "'; wait"},
         .environment = {},
         .log_file = dir.path() / "log"});
    // The redirection creates the file before echo fills it, so the wait is for content; std::stol
    // would throw on an empty string.
    ASSERT_TRUE(eventually([&] { return !read_file(pid_file).empty(); }));
    const long grandchild = std::stol(read_file(pid_file));
    EXPECT_TRUE(child->running());
    child->terminate(2000);
    EXPECT_FALSE(child->running());
    // Checked without polling: terminate() has to have reaped the child too, or signal 0 would
    // still find it. The grandchild is not ours to reap, so that check polls.
    EXPECT_FALSE(process_exists(child->id()));
    EXPECT_TRUE(eventually([&] { return !process_exists(grandchild); }));
}

TEST(ChildProcess, a_missing_program_or_log_folder_is_refused_with_the_reason) {
    test::TempDir dir;
    auto launcher = create_process_launcher();
    try {
        launcher->start({.program = dir.path() / "missing",
                         .arguments = {},
                         .environment = {},
                         .log_file = dir.path() / "log"});
        FAIL() << "started a missing program";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("missing"), std::string::npos) << e.what();
    }
    EXPECT_THROW(launcher->start({.program = "/bin/true",
                                  .arguments = {},
                                  .environment = {},
                                  .log_file = dir.path() / "no" / "such" / "log"}),
                 std::runtime_error);
}

// The app crashing must not leave its server behind.
TEST(ChildProcessDeathTest, the_child_ends_when_the_app_dies) {
    // Forked, so the child sees the same folder.
    GTEST_FLAG_SET(death_test_style, "fast");
    test::TempDir dir;
    const auto pid_file = dir.path() / "child.pid";
    // The block runs in the forked copy, so its variables are lost and the id comes back through
    // the file. std::abort() runs no destructors, so the handle cannot end the child there. The
    // empty pattern accepts whatever the copy prints.
    EXPECT_DEATH(
        {
            auto launcher = create_process_launcher();
            auto child = launcher->start({.program = "/bin/sleep",
                                          .arguments = {"60"},
                                          .environment = {},
                                          .log_file = dir.path() / "log"});
            std::ofstream(pid_file) << child->id() << "\n";
            std::abort();
        },
        "");
    ASSERT_FALSE(read_file(pid_file).empty());
    const long pid = std::stol(read_file(pid_file));
    EXPECT_TRUE(eventually([&] { return !process_exists(pid); }));
}

}  // namespace
}  // namespace tavaro::platform
