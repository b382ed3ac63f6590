/*
 * Creates accounts, checks passwords and issues sessions, each with a signed access token and a
 * random refresh token. Sign-up and sign-in end in open_session(), which stores the session before
 * issue() builds the answer; refresh() exchanges the refresh token in the database and calls
 * issue() for the same session. The database receives passwords as Argon2id hashes and refresh
 * tokens as SHA-256 digests, so the plain tokens exist only in the answer. libsodium must be
 * initialised before a service is constructed, since the constructor already hashes.
 */
#include "server/auth_service.h"

#include "server/email_address.h"

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <chrono>

namespace tavaro::server {

namespace {

// These limits count bytes, as std::string::size() does.
constexpr size_t kMinPassword = 6;
constexpr size_t kMaxPassword = 1024;
constexpr size_t kMaxEmail = 254;

std::string uuid_v4() {
    unsigned char b[16];
    randombytes_buf(b, sizeof b);
    // Sets the version and variant bits of a random UUID: the high half of byte 6 becomes 4 (0xab
    // turns into 0x4b) and the top two bits of byte 8 become 10 (0xff turns into 0xbf). The other
    // 122 bits stay random.
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 16; ++i) {
        // Hyphens before these bytes split the 32 digits into groups of 8-4-4-4-12.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            out += '-';
        }
        out += hex[b[i] >> 4];
        out += hex[b[i] & 0x0f];
    }
    return out;
}

// The stored string carries its own salt and cost settings, so hashes made earlier still verify
// after the limits in hash_password() change.
bool verify_password(const std::string& hash, const std::string& password) {
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

// Shared by the malformed address, the unknown user and the wrong password in sign_in(), so that
// the three answers are identical.
const AuthError kInvalidCredentials(400, "invalid_credentials", "Invalid login credentials");

}  // namespace

int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// `bytes` is the amount of randomness; the encoded text is about a third longer.
std::string random_token(size_t bytes) {
    std::string raw(bytes, '\0');
    randombytes_buf(raw.data(), raw.size());
    return base64url_encode(raw);
}

// A plain, unsalted hash suits the refresh tokens, which are 32 random bytes and cannot be guessed
// like a password. It also gives the same digest each time, which lets the database find a token
// by it.
std::string sha256_hex(const std::string& text) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    char hex[2 * sizeof digest + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

AuthService::AuthService(Database& db, const ServerSecret& secret, AuthSettings settings)
    : db_(db), secret_(secret), settings_(settings) {
    // Unknown addresses are checked against this hash so that they take as
    // long as a wrong password and do not reveal which accounts exist.
    dummy_hash_ = hash_password(random_token(16));
}

std::string AuthService::normalise_email(const std::string& email) {
    std::string e;
    try {
        e = canonical_email(email);
    } catch (const std::invalid_argument&) {
        throw AuthError(400, "validation_failed",
                        "Unable to validate email address: invalid format");
    }
    const auto at = e.find('@');
    const bool shape_ok = at != std::string::npos && at > 0 && at == e.rfind('@') &&
                          e.find('.', at) != std::string::npos && e.back() != '.' &&
                          e[at + 1] != '.' && e.size() <= kMaxEmail;
    // Taking the byte as unsigned lets those above 0x7f pass, so non-ASCII letters are not
    // mistaken for control characters.
    const bool chars_ok = std::all_of(e.begin(), e.end(), [](unsigned char c) {
        return c > 0x20 && c != 0x7f && c != '<' && c != '>' && c != '"' && c != ',';
    });
    if (e.empty()) {
        throw AuthError(400, "validation_failed", "An email address is required");
    }
    if (!shape_ok || !chars_ok) {
        throw AuthError(400, "validation_failed",
                        "Unable to validate email address: invalid format");
    }
    return e;
}

void AuthService::check_password(const std::string& password) {
    if (password.size() < kMinPassword) {
        throw AuthError(400, "weak_password", "Password should be at least 6 characters");
    }
    if (password.size() > kMaxPassword) {
        throw AuthError(400, "validation_failed", "Password is too long");
    }
}

// Salts each call afresh, so hashing one password twice gives different strings; compare with
// verify_password(), never with ==. A failure is a plain runtime_error, not an AuthError, because
// the input is not at fault.
std::string AuthService::hash_password(const std::string& password) {
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(
            out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
            crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0) {
        throw std::runtime_error("hashing a password failed: out of memory");
    }
    return out;
}

// Checks both inputs before the costly hash, and only fills a record: storing it is left to the
// caller.
UserRecord AuthService::new_user(const std::string& email, const std::string& password,
                                 bool confirmed) {
    UserRecord u;
    u.email = normalise_email(email);
    check_password(password);
    u.id = uuid_v4();
    u.password_hash = hash_password(password);
    u.created_at = unix_now();
    u.confirmed = confirmed;
    return u;
}

SignUpResult AuthService::sign_up(const std::string& email, const std::string& password) {
    SignUpResult r;
    r.user = new_user(email, password, !settings_.require_confirmation);
    // The insert itself is the test for a taken address; there is no lookup beforehand.
    if (!db_.insert_user(r.user)) {
        throw AuthError(422, "user_already_exists", "User already registered");
    }
    if (r.user.confirmed) {
        r.session = open_session(r.user);
    }
    return r;
}

Session AuthService::sign_in(const std::string& email, const std::string& password) {
    std::string e;
    try {
        e = normalise_email(email);
    } catch (const AuthError&) {
        throw kInvalidCredentials;
    }
    const auto user = db_.find_user_by_email(e);
    if (!user) {
        // The result is dropped on purpose; the call is made for the time it takes.
        verify_password(dummy_hash_, password);
        throw kInvalidCredentials;
    }
    if (!verify_password(user->password_hash, password)) {
        throw kInvalidCredentials;
    }
    // Tested after the password, so that only someone who knows it learns that the account is
    // unconfirmed.
    if (!user->confirmed) {
        throw AuthError(400, "email_not_confirmed", "Email not confirmed");
    }
    return open_session(*user);
}

Session AuthService::refresh(const std::string& refresh_token) {
    // Made before the exchange, because the database records the new digest in the same call that
    // retires the old one. If the exchange is refused, this token is simply dropped.
    const std::string next = random_token(32);
    RefreshTokenRecord rec;
    switch (
        db_.rotate_refresh_token(sha256_hex(refresh_token), sha256_hex(next), unix_now(), rec)) {
        case Database::RotateResult::not_found:
            throw AuthError(400, "refresh_token_not_found",
                            "Invalid Refresh Token: Refresh Token Not Found");
        case Database::RotateResult::reused:
            throw AuthError(400, "refresh_token_already_used",
                            "Invalid Refresh Token: Already Used");
        case Database::RotateResult::revoked:
            throw AuthError(400, "session_not_found", "Invalid Refresh Token: Session Revoked");
        case Database::RotateResult::rotated:
            break;
    }
    // The account is read again, so the new access token carries its present e-mail, and a removed
    // or unconfirmed user gets none.
    const auto user = db_.find_user_by_id(rec.user_id);
    if (!user || !user->confirmed) {
        throw AuthError(400, "user_not_found", "Invalid Refresh Token: User Not Found");
    }
    return issue(*user, rec.session_id, next);
}

std::optional<AccessClaims> AuthService::authenticate(const std::string& access_token) {
    auto claims = verify_access_token(access_token, secret_, unix_now());
    // The signature and expiry are judged first, without the database. The session lookup then
    // makes a closed session end at once, although its token has time left.
    if (!claims || !db_.session_active(claims->session_id, claims->user_id)) {
        return std::nullopt;
    }
    return claims;
}

bool AuthService::token_signed_and_unexpired(const std::string& access_token) const {
    return verify_access_token(access_token, secret_, unix_now()).has_value();
}

Session AuthService::open_session(const UserRecord& user) {
    const std::string session_id = uuid_v4();
    const std::string refresh_token = random_token(32);
    db_.create_session(session_id, user.id, sha256_hex(refresh_token), unix_now());
    return issue(user, session_id, refresh_token);
}

Session AuthService::issue(const UserRecord& user, const std::string& session_id,
                           const std::string& refresh_token) {
    AccessClaims c;
    c.user_id = user.id;
    c.email = user.email;
    c.session_id = session_id;
    c.issued_at = unix_now();
    // Both expiry fields come from one clock reading: issued at 1000 with the default lifetime of
    // 3600, the token expires at 4600.
    c.expires_at = c.issued_at + settings_.access_token_lifetime_seconds;
    Session s;
    s.access_token = sign_access_token(c, secret_);
    s.refresh_token = refresh_token;
    s.expires_in = settings_.access_token_lifetime_seconds;
    s.expires_at = c.expires_at;
    s.user = user;
    // The session holds its own copy of the user, so clearing the hash here leaves the caller's
    // record intact.
    s.user.password_hash.clear();
    return s;
}

}  // namespace tavaro::server
