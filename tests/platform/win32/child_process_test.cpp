// The Win32 launcher under Wine: the child's environment and log, and
// ending it through its job object.
#include "platform/child_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "support/temp_dir.h"

namespace tavaro::platform {
namespace {

using namespace std::chrono_literals;

const std::filesystem::path kSystem = L"C:\\windows\\system32";

// A log that does not exist yet reads as empty text.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(20ms);
    }
    // A last look, in case the condition came true during the final sleep.
    return condition();
}

// cmd.exe itself replaces %TAVARO_TEST_VALUE% from its environment, so the value can reach the log
// only if the launcher passed the variable on. An unset variable would be echoed as its literal
// name.
TEST(Win32ChildProcess, runs_with_the_added_variables_and_its_output_in_the_log) {
    test::TempDir dir;
    const auto log = dir.path() / "server.log";
    auto child =
        create_process_launcher()->start({.program = kSystem / L"cmd.exe",
                                          .arguments = {"/c", "echo %TAVARO_TEST_VALUE%"},
                                          .environment = {{"TAVARO_TEST_VALUE", "from-app"}},
                                          .log_file = log});
    ASSERT_TRUE(eventually([&] { return !child->running(); }));
    // Searched for rather than compared whole, so line endings do not matter.
    EXPECT_NE(read_file(log).find("from-app"), std::string::npos) << read_file(log);
}

TEST(Win32ChildProcess, terminate_ends_it_and_a_missing_program_is_refused) {
    test::TempDir dir;
    auto launcher = create_process_launcher();
    // Sixty pings go out about one second apart, so the program would run for about a minute. When
    // it is gone right after terminate(), whose argument is 5000, it cannot have finished by
    // itself.
    auto child = launcher->start({.program = kSystem / L"ping.exe",
                                  .arguments = {"-n", "60", "127.0.0.1"},
                                  .environment = {},
                                  .log_file = dir.path() / "ping.log"});
    EXPECT_TRUE(child->running());
    child->terminate(5000);
    EXPECT_FALSE(child->running());
    // The folder exists and the log could be created there, which leaves the absent program as the
    // cause.
    EXPECT_THROW(launcher->start({.program = dir.path() / L"missing.exe",
                                  .arguments = {},
                                  .environment = {},
                                  .log_file = dir.path() / "log"}),
                 std::runtime_error);
}

}  // namespace
}  // namespace tavaro::platform
