#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

TEST(SdkSmoke, GoogleTestAndGMockRunUnderWine) { EXPECT_THAT(std::string("Grüße"), ::testing::HasSubstr("ü")); }
