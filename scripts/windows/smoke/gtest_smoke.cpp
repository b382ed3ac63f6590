/*
 * Shows that a gtest assertion with a gmock matcher builds and runs.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

TEST(SdkSmoke, googletest_and_gmock_run_under_wine) {
    EXPECT_THAT(std::string("Grüße"), ::testing::HasSubstr("ü"));
}
