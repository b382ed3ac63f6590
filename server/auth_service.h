#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "server/database.h"
#include "server/jwt.h"
#include "server/server_secret.h"

namespace tavaro::server {

// A refusal with the HTTP status and the machine-readable code the auth
// answer carries ({"code":..., "error_code":..., "msg":...}).
class AuthError : public std::runtime_error {
  public:
    AuthError(int http_status, std::string code, const std::string& message)
        : std::runtime_error(message), status(http_status), error_code(std::move(code)) {}
    int status;
    std::string error_code;
};

struct Session {
    std::string access_token;
    std::string refresh_token;
    int64_t expires_in = 0;
    int64_t expires_at = 0;
    UserRecord user;
};

// Result of a sign-up: a session, or (with confirmation required) only the
// new user.
struct SignUpResult {
    UserRecord user;
    std::optional<Session> session;
};

struct AuthSettings {
    bool require_confirmation = false;
    int access_token_lifetime_seconds = 3600;
};

class AuthService final {
  public:
    AuthService(Database& db, const ServerSecret& secret, AuthSettings settings);

    SignUpResult sign_up(const std::string& email, const std::string& password);
    Session sign_in(const std::string& email, const std::string& password);
    Session refresh(const std::string& refresh_token);

    // The claims of a valid, unexpired access token whose session is still
    // open; nullopt otherwise.
    std::optional<AccessClaims> authenticate(const std::string& access_token);
    // The same without asking the database whether the session is open:
    // for judging a request before a thread is spent on it.
    bool token_signed_and_unexpired(const std::string& access_token) const;

    // Also used by the administration commands. Throws AuthError on input
    // that cannot be an account.
    static std::string normalise_email(const std::string& email);
    static void check_password(const std::string& password);
    static std::string hash_password(const std::string& password);
    static UserRecord new_user(const std::string& email, const std::string& password,
                               bool confirmed);

  private:
    Session open_session(const UserRecord& user);
    Session issue(const UserRecord& user, const std::string& session_id,
                  const std::string& refresh_token);

    Database& db_;
    ServerSecret secret_;
    AuthSettings settings_;
    std::string dummy_hash_;
};

int64_t unix_now();
std::string random_token(size_t bytes);
std::string sha256_hex(const std::string& text);

}  // namespace tavaro::server
