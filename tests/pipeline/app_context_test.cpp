/*
 * Checks how a program name and a window title are turned into one of the app contexts, such as
 * "email" or "code". The first tests pass names and titles straight to the detector with the
 * Windows tables, so they give the same result on any build. The later ones go through a fake
 * platform, whose foreground window supplies a full path and a raw title that are cut down and
 * lowercased before the lookup. An unknown program, or no window, ends as "general".
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pipeline/app_context.h"
#include "platform/fake/fake_platform.h"

namespace tavaro::pipeline {
namespace {

// A title counts just for browsers listed in the tables: "gmail" in notepad.exe stays general,
// while in chrome.exe it gives email. When a title holds several telling words the order of the
// tables decides, so "slack - gmail" is email.
TEST(AppContext, windows_tables_cases) {
    struct Case {
        std::string process;
        std::string title;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"code.exe", "", "code"},
        {"outlook.exe", "", "email"},
        {"windowsterminal.exe", "", "code"},
        {"cmd.exe", "", "code"},
        {"powershell.exe", "", "code"},
        {"wt.exe", "", "code"},
        {"ms-teams.exe", "", "chat"},
        {"obsidian.exe", "", "document"},
        {"chrome.exe", "slack - gmail", "email"},
        {"firefox.exe", "signal processing notes - google docs", "chat"},
        {"msedge.exe", "overleaf project", "document"},
        {"vivaldi.exe", "pull request · github", "code"},
        {"brave.exe", "news of the day", "general"},
        {"notepad.exe", "gmail", "general"},
        {"", "", "general"},
        // a browser that is also listed by name would be decided by the name
        {"chrome", "gmail", "general"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(detect_app_context(c.process, c.title, kWindowsAppTables), c.expected)
            << c.process << " / " << c.title;
    }
    EXPECT_EQ(kAppContexts.size(), 28u);
}

TEST(AppContext, debug_line_names_the_hit) {
    std::vector<std::string> lines;
    // The line arrives as a view, so it is copied into a string that lasts beyond the call.
    const auto sink = [&](std::string_view l) { lines.emplace_back(l); };
    detect_app_context("slack.exe", "", kWindowsAppTables, sink);
    // The match sits behind 70 filler characters, past the 60 that the debug line shows. It is
    // still found, so the search uses the whole title and the cut affects the log alone. The third
    // call hits nothing and writes no line.
    detect_app_context("chrome.exe", std::string(70, 'x') + " gmail", kWindowsAppTables, sink);
    detect_app_context("chrome.exe", "nothing", kWindowsAppTables, sink);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "App context: slack.exe -> chat");
    EXPECT_EQ(lines[1],
              "App context: chrome.exe [" + std::string(60, 'x') + "] -> email (matched 'gmail')");
}

TEST(AppContext, foreground_window_through_the_platform) {
    platform::FakePlatform fake;
    fake.set_foreground({"C:\\Program Files\\Microsoft VS Code\\CODE.EXE", "Main.cpp - Tavaro"});
    EXPECT_EQ(get_foreground_process(fake), "code.exe");
    EXPECT_EQ(get_foreground_title(fake), "main.cpp - tavaro");

    fake.set_foreground(
        {"/usr/lib/firefox-esr/firefox-esr", "Inbox (3) - GMAIL — Mozilla Firefox"});
    EXPECT_EQ(get_foreground_process(fake), "firefox-esr");
    EXPECT_EQ(get_foreground_title(fake), "inbox (3) - gmail — mozilla firefox");

    // Lowercasing has to handle letters beyond ASCII, here É to é.
    fake.set_foreground({"/usr/bin/Kitty", "ÉDITION"});
    EXPECT_EQ(get_foreground_title(fake), "édition");

    fake.set_foreground({});
    EXPECT_EQ(get_foreground_process(fake), "");
    EXPECT_EQ(get_foreground_title(fake), "");
    EXPECT_EQ(detect_app_context(fake), "general");
}

TEST(AppContext, native_tables_follow_the_build) {
    platform::FakePlatform fake;
    // The address of the active tables tells which build this is, so the same test body can expect
    // Linux names to match on one and to fall through to general on the other.
    const bool linux_names = &native_app_tables() == &kLinuxAppTables;
    fake.set_foreground({"/usr/share/code/code", "x"});
    EXPECT_EQ(detect_app_context(fake), linux_names ? "code" : "general");
    fake.set_foreground({"/usr/bin/gnome-terminal-server", ""});
    EXPECT_EQ(detect_app_context(fake), linux_names ? "code" : "general");
    fake.set_foreground({"/usr/lib/thunderbird/thunderbird", ""});
    EXPECT_EQ(detect_app_context(fake), linux_names ? "email" : "general");
    fake.set_foreground({"/opt/google/chrome/chrome", "Chat - WhatsApp"});
    EXPECT_EQ(detect_app_context(fake), linux_names ? "chat" : "general");
    fake.set_foreground({"C:\\Windows\\System32\\cmd.exe", ""});
    EXPECT_EQ(detect_app_context(fake), linux_names ? "general" : "code");
}

}  // namespace
}  // namespace tavaro::pipeline
