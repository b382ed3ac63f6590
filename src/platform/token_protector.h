#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavaro::platform {

// Per-user protection of secrets at rest: a protected value can be turned back
// into clear text only by the same user on the same machine.
class TokenProtector {
  public:
    virtual ~TokenProtector() = default;

    // The protected form of `clear` as printable text (Base64).
    // Throws std::runtime_error when the value cannot be protected.
    virtual std::string protect(std::string_view clear) = 0;

    // The clear text when `stored` is a value that this user protected;
    // std::nullopt for anything else (clear text, another user's value, garbage).
    // Never throws.
    virtual std::optional<std::string> unprotect(std::string_view stored) noexcept = 0;
};

}  // namespace tavaro::platform
