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

std::string iso_time(int64_t t) {
    const auto tt = static_cast<std::time_t>(t);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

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
    if (given.size() != anon_key.size() ||
        sodium_memcmp(given.data(), anon_key.data(), given.size()) != 0) {
        send_auth_error(res, 401, "invalid_api_key", "Invalid API key");
        return false;
    }
    return true;
}

// The JSON body's string members; a missing or non-string member is "".
bool read_body(const httplib::Request& req, httplib::Response& res, nlohmann::json& body) {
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

}  // namespace

void install_auth_routes(httplib::Server& svr, ServerContext& ctx) {
    svr.Post("/auth/v1/signup", [&ctx](const httplib::Request& req, httplib::Response& res) {
        nlohmann::json body;
        if (!api_key_ok(req, res, ctx.options.anon_key) || !read_body(req, res, body) ||
            !require_members(body, res, {"email", "password"})) {
            return;
        }
        try {
            const SignUpResult r =
                ctx.auth->sign_up(member(body, "email"), member(body, "password"));
            if (r.session) {
                send_json(res, 200, session_json(*r.session));
            } else {
                // Not signed in yet: only the new user, as a confirmation flow does.
                send_json(res, 200, user_json(r.user));
            }
        } catch (const AuthError& e) {
            send_auth_error(res, e.status, e.error_code, e.what());
        }
    });

    svr.Post("/auth/v1/token", [&ctx](const httplib::Request& req, httplib::Response& res) {
        nlohmann::json body;
        if (!api_key_ok(req, res, ctx.options.anon_key) || !read_body(req, res, body)) {
            return;
        }
        const std::string grant = req.get_param_value("grant_type");
        try {
            if (grant == "password") {
                if (!require_members(body, res, {"email", "password"})) {
                    return;
                }
                send_json(res, 200,
                          session_json(
                              ctx.auth->sign_in(member(body, "email"), member(body, "password"))));
            } else if (grant == "refresh_token") {
                if (!require_members(body, res, {"refresh_token"})) {
                    return;
                }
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
