/*
 * Seals tokens with SodiumTokenProtector in temporary directories and checks who can open them
 * again. The protector works on a directory: protect() leaves the key there in token.key, and a
 * second protector on the same directory opens what the first one stored. A protector with another
 * key, or with none, gets nullopt for that value.
 */
#include "platform/linux/sodium_token_protector.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace tavaro::platform {
namespace {

namespace fs = std::filesystem;

TEST(SodiumTokenProtector, round_trips_and_keeps_the_key_user_only) {
    test::TempDir dir;
    SodiumTokenProtector tokens(dir / "tavaro");
    const std::string stored = tokens.protect("eyJhbGciOi.secret");
    EXPECT_EQ(stored.find("secret"), std::string::npos);
    EXPECT_NE(tokens.protect("eyJhbGciOi.secret"), stored);  // fresh nonce each time
    EXPECT_EQ(tokens.unprotect(stored), "eyJhbGciOi.secret");
    // An empty token is a real value: it opens to an empty string, not to nullopt.
    EXPECT_EQ(tokens.unprotect(tokens.protect("")), "");

    EXPECT_EQ(fs::status(dir / "tavaro").permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(dir / "tavaro" / "token.key").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);

    // A second instance (the next start) reads the same key.
    SodiumTokenProtector next(dir / "tavaro");
    EXPECT_EQ(next.unprotect(stored), "eyJhbGciOi.secret");
}

TEST(SodiumTokenProtector, foreign_and_damaged_values_are_not_ours) {
    test::TempDir dir;
    SodiumTokenProtector tokens(dir / "mine");
    SodiumTokenProtector other(dir / "theirs");
    const std::string theirs = other.protect("their-token");
    std::string tampered = tokens.protect("my-token");
    // Picking B when the character is already A guarantees a change, with the length kept.
    tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';

    for (const std::string& value :
         {theirs, tampered, std::string("plain-old-token"), std::string("VFZQMQ=="),
          std::string("!!not base64!!"), std::string()}) {
        EXPECT_EQ(tokens.unprotect(value), std::nullopt) << value;
    }
}

TEST(SodiumTokenProtector, missing_key_means_nothing_decrypts) {
    test::TempDir dir;
    // The temporary protector is gone after this line; its key stays behind in "a".
    const std::string stored = SodiumTokenProtector(dir / "a").protect("tok");
    // A copied data directory on another account: no key there.
    SodiumTokenProtector elsewhere(dir / "b");
    EXPECT_EQ(elsewhere.unprotect(stored), std::nullopt);
    EXPECT_FALSE(fs::exists(dir / "b" / "token.key"));  // unprotect never creates a key
}

}  // namespace
}  // namespace tavaro::platform
