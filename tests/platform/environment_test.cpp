/*
 * Checks that environment_variable() returns UTF-8 text and tells an unset variable, nullopt, from
 * one that is set but empty.
 */
#include "platform/environment.h"

#include <gtest/gtest.h>

namespace tavaro::platform {
namespace {

// The variables come from tests/platform/CMakeLists.txt.
TEST(EnvironmentVariable, gives_utf8_and_tells_unset_from_empty) {
    // The escapes spell the non-ASCII letters as UTF-8 bytes.
    EXPECT_EQ(environment_variable("TAVARO_TEST_PROFILE"),
              "C:\\Users\\J\xc3\xbcrgen \xe0\xa4\xb0\xe0\xa4\xbe\xe0\xa4\xae");
    EXPECT_EQ(environment_variable("TAVARO_TEST_EMPTY"), "");
    EXPECT_EQ(environment_variable("TAVARO_TEST_NEVER_SET"), std::nullopt);
}

}  // namespace
}  // namespace tavaro::platform
