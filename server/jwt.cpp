/*
 * Issues and checks signed access tokens: three base64url parts joined by dots, holding a JSON
 * header, a JSON payload and an HMAC-SHA256 over the first two parts. Signing and checking both
 * run the MAC over the encoded text itself, so the JSON never has to be serialised the same way
 * twice. Checking goes from the MAC to the header and then to the claims, and a token that fails
 * one of these steps yields an empty optional. The functions keep no state between calls; the
 * caller supplies the secret and, for checking, the current time.
 */
#include "server/jwt.h"

#include <sodium.h>

#include <cstring>

#include <nlohmann/json.hpp>

namespace tavaro::server {

namespace {

// The result is raw bytes that may include zeros, so callers go by its size and encode it before
// it enters a token.
std::string hmac(const std::string& data, const ServerSecret& secret) {
    std::string mac(crypto_auth_hmacsha256_BYTES, '\0');
    crypto_auth_hmacsha256(reinterpret_cast<unsigned char*>(mac.data()),
                           reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                           secret.data());
    return mac;
}

}  // namespace

std::string base64url_encode(const std::string& bytes) {
    const int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
    // The macro's length counts a terminating zero: 16 bytes need 22 characters, so 23 are
    // reserved and the resize below drops the last.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), variant);
    out.resize(std::strlen(out.c_str()));
    return out;
}

std::optional<std::string> base64url_decode(const std::string& text) {
    // Decoding never grows the data, so the text's own length is room enough; 22 characters give
    // 16 bytes.
    std::string out(text.size(), '\0');
    size_t len = 0;
    // With no ignore set and no end pointer, a stray character, padding or whitespace anywhere
    // fails the whole decode.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                          text.size(), nullptr, &len, nullptr,
                          sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0) {
        return std::nullopt;
    }
    out.resize(len);
    return out;
}

std::string sign_access_token(const AccessClaims& c, const ServerSecret& secret) {
    const nlohmann::json header = {{"alg", "HS256"}, {"typ", "JWT"}};
    // A random token id: two tokens of one session issued within the same
    // second (a renewal right after a sign-in) must still differ.
    unsigned char id[16];
    randombytes_buf(id, sizeof id);
    const nlohmann::json payload = {
        {"sub", c.user_id},
        {"email", c.email},
        {"session_id", c.session_id},
        {"aud", "authenticated"},
        {"role", "authenticated"},
        {"iss", "tavaro-server"},
        {"iat", c.issued_at},
        {"exp", c.expires_at},
        {"jti", base64url_encode(std::string(reinterpret_cast<const char*>(id), sizeof id))},
    };
    const std::string signing_input =
        base64url_encode(header.dump()) + "." + base64url_encode(payload.dump());
    return signing_input + "." + base64url_encode(hmac(signing_input, secret));
}

std::optional<AccessClaims> verify_access_token(const std::string& token,
                                                const ServerSecret& secret, int64_t now) {
    const auto dot1 = token.find('.');
    const auto dot2 = dot1 == std::string::npos ? dot1 : token.find('.', dot1 + 1);
    // Exactly two dots are required; "a.b" and "a.b.c.d" are both refused.
    if (dot2 == std::string::npos || token.find('.', dot2 + 1) != std::string::npos) {
        return std::nullopt;
    }
    const std::string signing_input = token.substr(0, dot2);
    const auto mac = base64url_decode(token.substr(dot2 + 1));
    // The verify call below reads a fixed number of MAC bytes, so a shorter one must not reach it.
    if (!mac || mac->size() != crypto_auth_hmacsha256_BYTES) {
        return std::nullopt;
    }
    if (crypto_auth_hmacsha256_verify(reinterpret_cast<const unsigned char*>(mac->data()),
                                      reinterpret_cast<const unsigned char*>(signing_input.data()),
                                      signing_input.size(), secret.data()) != 0) {
        return std::nullopt;
    }
    const auto header = base64url_decode(token.substr(0, dot1));
    const auto payload = base64url_decode(token.substr(dot1 + 1, dot2 - dot1 - 1));
    if (!header || !payload) {
        return std::nullopt;
    }
    // With exceptions turned off, malformed JSON gives a discarded value, which the is_object()
    // checks below refuse.
    const auto h = nlohmann::json::parse(*header, nullptr, false);
    const auto p = nlohmann::json::parse(*payload, nullptr, false);
    // The algorithm is pinned: a valid MAC already implies HS256, but a header
    // naming anything else is refused all the same.
    if (!h.is_object() || h.value("alg", "") != "HS256" || !p.is_object()) {
        return std::nullopt;
    }
    const auto sub = p.find("sub");
    const auto sid = p.find("session_id");
    const auto exp = p.find("exp");
    if (sub == p.end() || !sub->is_string() || sid == p.end() || !sid->is_string() ||
        exp == p.end() || !exp->is_number_integer()) {
        return std::nullopt;
    }
    AccessClaims c;
    c.user_id = sub->get<std::string>();
    c.session_id = sid->get<std::string>();
    c.expires_at = exp->get<int64_t>();
    if (const auto e = p.find("email"); e != p.end() && e->is_string()) {
        c.email = e->get<std::string>();
    }
    if (const auto i = p.find("iat"); i != p.end() && i->is_number_integer()) {
        c.issued_at = i->get<int64_t>();
    }
    // The expiry second itself is already too late: with exp 1000, a token passes at 999 and fails
    // at 1000.
    if (now >= c.expires_at) {
        return std::nullopt;
    }
    return c;
}

}  // namespace tavaro::server
