#pragma once

#include <array>
#include <filesystem>
#include <mutex>
#include <optional>

#include "platform/token_protector.h"

namespace tavaro::platform {

// Authenticated encryption (XSalsa20-Poly1305) under a random per-user key
// that lives outside the data directory, so a copied data directory carries
// no usable tokens. Stored form: Base64 of "TVP1" + nonce + ciphertext.
class SodiumTokenProtector final : public TokenProtector {
  public:
    // The key file is `key_directory`/token.key, created on first use
    // (directory 0700, file 0600).
    explicit SodiumTokenProtector(const std::filesystem::path& key_directory);

    std::string protect(std::string_view clear) override;
    std::optional<std::string> unprotect(std::string_view stored) noexcept override;

  private:
    static constexpr std::size_t kKeySize = 32;
    using Key = std::array<unsigned char, kKeySize>;

    // Loads the key, creating it when `create` is set. Throws on failure.
    const Key& load_key(bool create);

    std::filesystem::path key_path_;
    std::mutex mutex_;
    std::optional<Key> loaded_;
};

}  // namespace tavaro::platform
