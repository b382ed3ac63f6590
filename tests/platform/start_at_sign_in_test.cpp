/*
 * Switches start at sign-in on and off and checks both the reported state and the desktop entry
 * behind it. The fixture points XDG_CONFIG_HOME into a temporary folder before each test and
 * restores it afterwards, so the real account's settings are left alone. The tests act through
 * set_start_at_sign_in() and compare starts_at_sign_in() with the file at entry().
 */
#include "platform/start_at_sign_in.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "support/temp_dir.h"

namespace tavaro::platform {
namespace {

class StartAtSignInTest : public ::testing::Test {
  protected:
    StartAtSignInTest() {
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) {
            // Copied into a string, because the setenv() below may invalidate the pointer from
            // getenv().
            saved_ = old;
        }
        ::setenv("XDG_CONFIG_HOME", (dir_.path() / "config").c_str(), 1);
    }
    ~StartAtSignInTest() override {
        if (saved_) {
            ::setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
        } else {
            ::unsetenv("XDG_CONFIG_HOME");
        }
    }
    // The fixture creates neither folder on this path, so switching on for the first time has to
    // make them.
    std::filesystem::path entry() const {
        return dir_.path() / "config" / "autostart" / "tavaro.desktop";
    }

    test::TempDir dir_;
    // Empty means the variable was not set, which the destructor restores differently from a
    // variable set to an empty value.
    std::optional<std::string> saved_;
};

TEST_F(StartAtSignInTest, writes_and_removes_the_users_autostart_entry) {
    EXPECT_FALSE(starts_at_sign_in());
    set_start_at_sign_in(true);
    EXPECT_TRUE(starts_at_sign_in());
    std::ifstream in(entry());
    std::stringstream text;
    text << in.rdbuf();
    const std::string desktop = text.str();
    // rfind() with position 0 can match just at the start, so this is a prefix test.
    EXPECT_EQ(desktop.rfind("[Desktop Entry]\nType=Application\nName=Tavaro\n", 0), 0U) << desktop;
    // This test program is no installed tavaro: the path beside it, quoted.
    EXPECT_NE(desktop.find("\nExec=\""), std::string::npos) << desktop;
    EXPECT_NE(desktop.find("/tavaro\" --startup\n"), std::string::npos) << desktop;
    // Writing it again changes nothing; removing it twice is no failure.
    set_start_at_sign_in(true);
    EXPECT_TRUE(starts_at_sign_in());
    set_start_at_sign_in(false);
    EXPECT_FALSE(starts_at_sign_in());
    EXPECT_FALSE(std::filesystem::exists(entry()));
    set_start_at_sign_in(false);
}

TEST_F(StartAtSignInTest, an_unwritable_folder_is_reported) {
    std::filesystem::create_directories(dir_.path() / "config");
    // A plain file in the folder's place blocks it even for root, which permission bits would not.
    std::ofstream(dir_.path() / "config" / "autostart") << "a file where the folder goes";
    EXPECT_THROW(set_start_at_sign_in(true), std::runtime_error);
    EXPECT_FALSE(starts_at_sign_in());
}

}  // namespace
}  // namespace tavaro::platform
