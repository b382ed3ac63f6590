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
    explicit SodiumTokenProtector(std::filesystem::path key_directory);

    std::string protect(std::string_view clear) override;
    std::optional<std::string> unprotect(std::string_view stored) noexcept override;

  private:
    static constexpr std::size_t _key_size = 32;
    using Key = std::array<unsigned char, _key_size>;

    // Loads the key, creating it when `create` is set. Throws on failure.
    const Key& _key(bool create);

    std::filesystem::path _key_path;
    std::mutex _mutex;
    std::optional<Key> _loaded;
};

}  // namespace tavaro::platform
