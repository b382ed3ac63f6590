/*
 * Serves sign-up and token requests over HTTP, turning the results of AuthService into JSON and
 * its AuthError refusals into error bodies. A request passes the API key check and the body checks
 * first; a sign-up or password sign-in then has to get past the shared sign-in guard before a
 * password is hashed. A check that fails writes the answer itself, so the caller must return
 * without writing another. The handlers keep a reference to the ServerContext, which must
 * therefore outlive the server they are installed on.
 */
#include <sodium.h>

#include <ctime>

#include "server/http_server.h"

namespace tavaro::server {

namespace {

// The error body of the auth API.
void send_auth_error(httplib::Response& res, int status, const std::string& error_code,
                     const std::string& msg) {
    send_json(res, status, {{"code", status}, {"error_code", error_code}, {"msg", msg}});
}

// The 'Z' in the format is a literal character and is right only because gmtime_r yields UTC.
std::string iso_time(int64_t t) {
    const auto tt = static_cast<std::time_t>(t);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// Picks its fields one by one, so the password hash stays out of the answer even when the record
// still holds it, as the user of a sign-up without a session does.
nlohmann::json user_json(const UserRecord& u) {
    return {{"id", u.id},
            {"aud", "authenticated"},
            {"role", "authenticated"},
            {"email", u.email},
            {"created_at", iso_time(u.created_at)},
            {"confirmed", u.confirmed}};
}

nlohmann::json session_json(const Session& s) {
    return {{"access_token", s.access_token},   {"token_type", "bearer"},
            {"expires_in", s.expires_in},       {"expires_at", s.expires_at},
            {"refresh_token", s.refresh_token}, {"user", user_json(s.user)}};
}

bool api_key_ok(const httplib::Request& req, httplib::Response& res, const std::string& anon_key) {
    if (!req.has_header("apikey")) {
        send_auth_error(res, 401, "no_api_key", "No API key found in request");
        return false;
    }
    const std::string given = req.get_header_value("apikey");
    // The sizes must match first, because sodium_memcmp reads the same number of bytes from both
    // buffers. It is used instead of == so that the time taken does not tell how many leading
    // bytes were right.
    if (given.size() != anon_key.size() ||
        sodium_memcmp(given.data(), anon_key.data(), given.size()) != 0) {
        send_auth_error(res, 401, "invalid_api_key", "Invalid API key");
        return false;
    }
    return true;
}

// The JSON body's string members; a missing or non-string member is "".
bool read_body(const httplib::Request& req, httplib::Response& res, nlohmann::json& body) {
    // The `false` turns parse exceptions off: malformed text yields a discarded value, which is
    // not an object, so it gets the same 400 as valid JSON of another kind, such as `[1]`.
    body = nlohmann::json::parse(req.body, nullptr, false);
    if (!body.is_object()) {
        send_auth_error(res, 400, "bad_json", "The request body must be a JSON object");
        return false;
    }
    return true;
}

std::string member(const nlohmann::json& body, const char* name) {
    const auto it = body.find(name);
    return (it != body.end() && it->is_string()) ? it->get<std::string>() : std::string();
}

// Stops at the first bad member, so that one error answer is written. An empty string is refused
// like a missing member.
bool require_members(const nlohmann::json& body, httplib::Response& res,
                     std::initializer_list<const char*> names) {
    for (const char* n : names) {
        const auto it = body.find(n);
        if (it == body.end() || !it->is_string() || it->get<std::string>().empty()) {
            send_auth_error(res, 400, "validation_failed",
                            std::string("\"") + n + "\" is required and must be a string");
            return false;
        }
    }
    return true;
}

// Picks the address the guard counts by: the configured header's value when the request carries
// it, otherwise the address of the connection's peer.
std::string client_address(const httplib::Request& req, const ServerOptions& o) {
    if (!o.client_address_header.empty() && req.has_header(o.client_address_header)) {
        std::string a = req.get_header_value(o.client_address_header);
        // Trims the end, then the start: "  ab " has its last non-space at 3, is cut to "  ab" and
        // then loses the first two characters. A value of spaces alone has no such position and is
        // erased whole, after which the second erase has nothing to do.
        const auto last = a.find_last_not_of(' ');
        a.erase(last == std::string::npos ? 0 : last + 1);
        a.erase(0, a.find_first_not_of(' '));
        // Keeps a long header value from becoming an equally long key in the guard.
        return a.substr(0, 64);
    }
    return req.remote_addr;
}

void send_too_many(httplib::Response& res, int retry_after) {
    res.set_header("Retry-After", std::to_string(retry_after));
    // A flooding client's kept-alive connection would hold one of the
    // server's threads between its attempts; closing it leaves the threads
    // to everyone else (/health, the users at work).
    res.set_header("Connection", "close");
    send_auth_error(
        res, 429, "over_request_rate_limit",
        "Too many sign-in attempts, try again in " + std::to_string(retry_after) + " s");
}

// Runs a sign-in or sign-up under the guard's limits, or answers 429 when
// it must wait. `email` is "" for a sign-up, whose failures
// (a taken address) say nothing about a guessed password.
template <typename Attempt>
void guarded(ServerContext& ctx, const httplib::Request& req, httplib::Response& res,
             const std::string& email, Attempt&& attempt) {
    SignInGuard& guard = *ctx.sign_in_guard;
    // Asked first, so that under overload a request is turned away before its address or e-mail is
    // worked on.
    if (guard.saturated()) {
        send_too_many(res, 1);
        return;
    }
    const std::string address = client_address(req, ctx.options);
    if (const int wait = guard.admit_address(address); wait > 0) {
        send_too_many(res, wait);
        return;
    }
    // The normalised form makes different spellings of one address share one count. The key stays
    // empty for a sign-up and for a malformed address, and an empty key skips both the wait per
    // e-mail and the counting of failures.
    std::string key;
    if (!email.empty()) {
        try {
            key = AuthService::normalise_email(email);
        } catch (const AuthError&) {
            // Not an address: refused before any lookup or hash.
        }
    }
    if (!key.empty()) {
        if (const int wait = guard.email_wait(key, address); wait > 0) {
            send_too_many(res, wait);
            return;
        }
    }
    // Held until this function returns, so it covers the whole of attempt(), where the password is
    // hashed. With no slot free the client is told to retry after a second instead of occupying a
    // thread.
    auto slot = guard.hash_slot();
    if (!slot) {
        send_too_many(res, 1);
        return;
    }
    try {
        attempt();
    } catch (const AuthError& e) {
        // Counts only failures that may be a guess. "email_not_confirmed", for example, is thrown
        // after the password has matched. The exception goes on to the route, which writes the
        // answer.
        if (!key.empty() && e.error_code == "invalid_credentials") {
            guard.count_failure(key, address);
        }
        throw;
    }
}

}  // namespace

void install_auth_routes(httplib::Server& svr, ServerContext& ctx) {
    svr.Post("/auth/v1/signup", [&ctx](const httplib::Request& req, httplib::Response& res) {
        nlohmann::json body;
        // The order matters: || stops at the first check that fails, so only one error is written,
        // and require_members() sees a body already known to be an object.
        if (!api_key_ok(req, res, ctx.options.anon_key) || !read_body(req, res, body) ||
            !require_members(body, res, {"email", "password"})) {
            return;
        }
        try {
            guarded(ctx, req, res, "", [&] {
                const SignUpResult r =
                    ctx.auth->sign_up(member(body, "email"), member(body, "password"));
                if (r.session) {
                    send_json(res, 200, session_json(*r.session));
                } else {
                    // Not signed in yet: only the new user, as a confirmation flow does.
                    send_json(res, 200, user_json(r.user));
                }
            });
        } catch (const AuthError& e) {
            // Only refusals by AuthService arrive here; the guard's 429 answers are already
            // written by then and throw nothing.
            send_auth_error(res, e.status, e.error_code, e.what());
        }
    });

    svr.Post("/auth/v1/token", [&ctx](const httplib::Request& req, httplib::Response& res) {
        nlohmann::json body;
        if (!api_key_ok(req, res, ctx.options.anon_key) || !read_body(req, res, body)) {
            return;
        }
        // Comes from the request's parameters, not from the JSON body. A missing one reads as ""
        // and ends in the unsupported_grant_type answer.
        const std::string grant = req.get_param_value("grant_type");
        try {
            if (grant == "password") {
                if (!require_members(body, res, {"email", "password"})) {
                    return;
                }
                guarded(ctx, req, res, member(body, "email"), [&] {
                    send_json(res, 200,
                              session_json(ctx.auth->sign_in(member(body, "email"),
                                                             member(body, "password"))));
                });
            } else if (grant == "refresh_token") {
                if (!require_members(body, res, {"refresh_token"})) {
                    return;
                }
                // Runs outside guarded(): a refresh looks up a token's digest and hashes no
                // password, so it takes no hash slot.
                send_json(res, 200, session_json(ctx.auth->refresh(member(body, "refresh_token"))));
            } else {
                send_auth_error(res, 400, "unsupported_grant_type",
                                "grant_type must be password or refresh_token");
            }
        } catch (const AuthError& e) {
            send_auth_error(res, e.status, e.error_code, e.what());
        }
    });
}

}  // namespace tavaro::server
