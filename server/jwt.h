#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "server/server_secret.h"

namespace tavaro::server {

struct AccessClaims {
    std::string user_id;     // sub
    std::string email;       // email
    std::string session_id;  // session_id
    int64_t issued_at = 0;   // iat
    int64_t expires_at = 0;  // exp
};

// HS256 JSON Web Tokens, signed with HMAC-SHA256 over the server secret.
std::string sign_access_token(const AccessClaims& claims, const ServerSecret& secret);

// The claims of a token whose header is HS256, whose signature is valid and
// which has not expired at `now`; nullopt for anything else.
std::optional<AccessClaims> verify_access_token(const std::string& token,
                                                const ServerSecret& secret, int64_t now);

std::string base64url_encode(const std::string& bytes);
std::optional<std::string> base64url_decode(const std::string& text);

}  // namespace tavaro::server
