/*
 * Writes log lines into files in a temporary folder and reads the bytes back, through
 * DiagnosticLog objects or through the free functions set_log_file and log. The free functions
 * share one process-wide target that outlives a test. That is why the link test finishes by
 * setting an empty path: the last test expects to begin with no file set.
 */
#include "core/diagnostic_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace tavaro {
namespace {

using test::read_file;
using test::TempDir;

TEST(DiagnosticLog, appends_timestamped_crlf_lines) {
    TempDir dir;
    test::write_file(dir / "streaming.log", "earlier\r\n");
    DiagnosticLog log(dir / "streaming.log");
    log.log("Transcribed: नमस्ते");
    log.log("second");
    const std::string text = read_file(dir / "streaming.log");
    // regex_match has to cover the whole text, so a stray blank line or a bare \n fails. The
    // earlier line at the front shows that opening appends instead of truncating.
    EXPECT_TRUE(std::regex_match(
        text, std::regex("earlier\r\n[0-2][0-9]:[0-5][0-9]:[0-5][0-9] Transcribed: नमस्ते\r\n"
                         "[0-2][0-9]:[0-5][0-9]:[0-5][0-9] second\r\n")))
        << text;
}

TEST(DiagnosticLog, a_link_in_the_logs_place_is_set_aside_not_written_through) {
    TempDir dir;
    test::write_file(dir / "elsewhere", "someone's file");
    std::error_code ec;
    std::filesystem::create_symlink(dir / "elsewhere", dir / "streaming.log", ec);
    if (ec) {
        GTEST_SKIP() << "no symbolic links here: " << ec.message();
    }
    set_log_file(dir / "streaming.log");
    log("after");
    set_log_file({});
    EXPECT_EQ(read_file(dir / "elsewhere"), "someone's file");
    // is_symlink looks at the link itself, so this tells a renamed link from a copy of the file it
    // pointed to.
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "streaming.log.corrupt"));
    const std::string text = read_file(dir / "streaming.log");
    EXPECT_NE(text.find("The log file is a symbolic link; kept it as streaming.log.corrupt"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("after"), std::string::npos) << text;
}

TEST(DiagnosticLog, concurrent_writers_never_mix_within_a_line) {
    TempDir dir;
    DiagnosticLog log(dir / "streaming.log");
    std::vector<std::thread> threads;
    const std::string payload(300, 'x');
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                log.log("thread " + std::to_string(t) + " " + payload + " end");
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    std::istringstream lines(read_file(dir / "streaming.log"));
    // getline drops only the \n, so the \r of the CRLF ending is still in the line and the pattern
    // must end with it.
    const std::regex line_re("\\d\\d:\\d\\d:\\d\\d thread [0-7] x{300} end\r");
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        ASSERT_TRUE(std::regex_match(line, line_re)) << line;
    }
    // The pattern judges only lines that are there; the count, 1600, catches lost ones.
    EXPECT_EQ(count, 8 * 200);
}

TEST(DiagnosticLog, unwritable_destinations_are_silent) {
    TempDir dir;
    DiagnosticLog missing(dir / "no" / "such" / "streaming.log");
    EXPECT_NO_THROW(missing.log("lost"));
    DiagnosticLog a_folder(dir.path());
    EXPECT_NO_THROW(a_folder.log("lost"));

    // The process-wide log does nothing until it is given a file.
    EXPECT_NO_THROW(log("before any file"));
    set_log_file(dir / "global.log");
    log("after");
    EXPECT_NE(read_file(dir / "global.log").find(" after\r\n"), std::string::npos);
}

}  // namespace
}  // namespace tavaro
