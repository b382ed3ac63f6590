/*
 * Points standard error at a file, writes to it inside and outside of QuietStandardError scopes,
 * and reads back what got through. Scopes may nest or overlap across threads, and output returns
 * only when the last one ends. The real descriptor is saved first and put back before the result
 * is checked.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio_backend_noise.h"
#include "support/temp_dir.h"

namespace tavaro::platform {
namespace {

void say(const char* text) {
    std::fputs(text, stderr);
    std::fflush(stderr);
}

TEST(QuietStandardError, hides_only_what_is_written_while_one_is_alive) {
    test::TempDir dir;
    const std::string path = (dir.path() / "stderr.txt").string();
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(file, 0);
    const int original = dup(STDERR_FILENO);
    ASSERT_GE(original, 0);
    ASSERT_GE(dup2(file, STDERR_FILENO), 0);

    say("before;");
    {
        const QuietStandardError outer;
        say("hidden;");
        {
            // Writing straight to the descriptor bypasses stdio, so hiding has to work on the
            // descriptor itself.
            const QuietStandardError inner;
            (void)write(STDERR_FILENO, "raw;", 4);
        }
        say("still hidden;");
        // Another thread's scope overlapping this one keeps it quiet too.
        std::thread([] {
            const QuietStandardError other;
            say("other thread;");
        }).join();
        say("hidden again;");
    }
    say("after;");

    ASSERT_GE(dup2(original, STDERR_FILENO), 0);
    close(original);
    close(file);
    EXPECT_EQ(test::read_file(path), "before;after;");
}

}  // namespace
}  // namespace tavaro::platform
