/*
 * Decides from a request's headers whether its body is worth reading. One table gives each listed
 * route its body limit and the credential it needs, and two functions apply it: refuse_before_body
 * writes the refusal itself, while body_may_wait only gives a yes or no from the raw head. The
 * credential tests are written out separately for the two header types, so a change to one has to
 * be made in the other too.
 */
#include "server/request_gate.h"

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string>

#include "server/guarded_server.h"
#include "server/http_server.h"

namespace tavaro::server {

namespace {

// Paths without an entry fall back to kOtherRoutesMaxBody and need no credential here, so a new
// route that takes large bodies or needs a check must be added to the table.
struct RouteLimit {
    std::string_view path;
    std::size_t max_body;
    enum class Check { none, api_key, access_token } check;
};

// A 25-second chunk of 48 kHz float audio is about 4.8 MB; the rest carry
// small JSON or a form.
constexpr RouteLimit kRoutes[] = {
    {"/stt-en", 32u * 1024u * 1024u, RouteLimit::Check::access_token},
    {"/stt", 32u * 1024u * 1024u, RouteLimit::Check::access_token},
    {"/chat-en", 1024u * 1024u, RouteLimit::Check::access_token},
    {"/telemetry", 64u * 1024u, RouteLimit::Check::access_token},
    {"/auth/v1/signup", 64u * 1024u, RouteLimit::Check::api_key},
    {"/auth/v1/token", 64u * 1024u, RouteLimit::Check::api_key},
    // 5,000 characters of Devanagari, percent-encoded, are about 45 KB.
    {"/feedback.html", 256u * 1024u, RouteLimit::Check::none},
};
constexpr std::size_t kOtherRoutesMaxBody = 64u * 1024u;

// A refused body is read and dropped up to its stated length, but never
// more than the largest body any route takes.
constexpr std::size_t largest_route_body() {
    std::size_t most = kOtherRoutesMaxBody;
    for (const RouteLimit& r : kRoutes) {
        most = std::max(most, r.max_body);
    }
    return most;
}
// Worked out at compile time from the table, at present 32 MiB from the speech routes; raising a
// route's limit raises this too.
constexpr std::size_t kMostDropped = largest_route_body();

const RouteLimit* route_of(std::string_view path) {
    // The whole path must match, so "/stt" does not pick up "/stt-en", and "/stt/" counts as
    // unlisted.
    const auto it = std::find_if(std::begin(kRoutes), std::end(kRoutes),
                                 [path](const RouteLimit& r) { return r.path == path; });
    return it == std::end(kRoutes) ? nullptr : &*it;
}

// `unread` is how much of the body may still arrive: it is read and dropped
// after the answer, so that a client still sending is not reset. Without a
// usable length, the route's limit stands in for it.
bool refuse(httplib::Response& res, std::size_t unread, int status, const nlohmann::json& body) {
    send_json(res, status, body);
    // The connection cannot be kept for another request, because body bytes still arriving would
    // be read as the start of the next one.
    res.set_header("Connection", "close");
    GuardedServer::close_after_answer(unread);
    return true;
}

bool refuse_auth(httplib::Response& res, std::size_t unread, int status, const char* code,
                 const char* msg) {
    return refuse(res, unread, status, {{"code", status}, {"error_code", code}, {"msg", msg}});
}

bool api_key_matches(const httplib::Request& req, const std::string& expected) {
    if (!req.has_header("apikey")) {
        return false;
    }
    const std::string given = req.get_header_value("apikey");
    // sodium_memcmp reads the same number of bytes from both sides, so the sizes must be equal
    // before it runs. Its running time does not depend on where the keys differ.
    return given.size() == expected.size() &&
           sodium_memcmp(given.data(), expected.data(), given.size()) == 0;
}

bool access_token_valid(const httplib::Request& req, ServerContext& ctx) {
    const std::string header = req.get_header_value("Authorization");
    static const std::string prefix = "Bearer ";
    if (header.size() <= prefix.size() ||
        !std::equal(prefix.begin(), prefix.end(), header.begin(),
                    [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
        return false;
    }
    return ctx.auth->authenticate(header.substr(prefix.size())).has_value();
}

}  // namespace

std::size_t body_limit_for(std::string_view path) {
    const RouteLimit* r = route_of(path);
    return r ? r->max_body : kOtherRoutesMaxBody;
}

bool body_may_wait(const RequestHead& head, const ServerContext& ctx) {
    // False does not mean the request will be refused: one with no Content-Length stops here, yet
    // refuse_before_body lets it through. A length equal to the limit is accepted.
    if (head.field("transfer-encoding") || !head.content_length ||
        *head.content_length > body_limit_for(head.path)) {
        return false;
    }
    const RouteLimit* route = route_of(head.path);
    switch (route ? route->check : RouteLimit::Check::none) {
        case RouteLimit::Check::api_key: {
            const auto given = head.field("apikey");
            const std::string& expected = ctx.options.anon_key;
            return given && given->size() == expected.size() &&
                   sodium_memcmp(given->data(), expected.data(), given->size()) == 0;
        }
        case RouteLimit::Check::access_token: {
            const auto header = head.field("authorization");
            static constexpr std::string_view kPrefix = "Bearer ";
            if (!header || header->size() <= kPrefix.size() ||
                !std::equal(kPrefix.begin(), kPrefix.end(), header->begin(),
                            [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
                return false;
            }
            // Takes the place of the authenticate() call in access_token_valid, since this
            // function has to do without the database.
            return ctx.auth->token_signed_and_unexpired(
                std::string(header->substr(kPrefix.size())));
        }
        case RouteLimit::Check::none:
            break;
    }
    return true;
}

bool refuse_before_body(const httplib::Request& req, httplib::Response& res, ServerContext& ctx) {
    const bool has_length = req.has_header("Content-Length");
    const std::size_t limit = body_limit_for(req.path);
    // Tested before the length, so a request with both headers is refused too: Transfer-Encoding
    // overrides Content-Length, and the stated length would mean nothing.
    if (req.has_header("Transfer-Encoding")) {
        return refuse(res, limit, 411, {{"error", "a request body needs a Content-Length"}});
    }
    // Without either header a request has no body, so there is nothing to hold back. It passes
    // with no credential check here, which is why the route handlers must still make their own.
    if (!has_length) {
        return false;
    }
    const std::string text = req.get_header_value("Content-Length");
    std::size_t length = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), length);
    // The number must fill the whole header: "12abc" leaves end short of the text, "-1" has no
    // digits where from_chars looks for them, and a value too large for size_t sets ec.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
        return refuse(res, limit, 400, {{"error", "bad Content-Length"}});
    }
    if (length == 0) {
        return false;
    }
    // Bounded by the largest limit of all routes, not this route's own: a 1 MiB body sent to
    // /telemetry is over its 64 KiB limit but can still be drained in full, while a stated 100 MiB
    // is drained only up to 32 MiB.
    const std::size_t unread = std::min(length, kMostDropped);
    const RouteLimit* route = route_of(req.path);
    // Who is asking comes first: a stranger hears no more than "no".
    switch (route ? route->check : RouteLimit::Check::none) {
        case RouteLimit::Check::api_key:
            if (!req.has_header("apikey")) {
                return refuse_auth(res, unread, 401, "no_api_key", "No API key found in request");
            }
            if (!api_key_matches(req, ctx.options.anon_key)) {
                return refuse_auth(res, unread, 401, "invalid_api_key", "Invalid API key");
            }
            break;
        case RouteLimit::Check::access_token:
            if (!access_token_valid(req, ctx)) {
                res.set_header("WWW-Authenticate", "Bearer");
                return refuse(res, unread, 401,
                              {{"error", "missing, invalid or expired access token"}});
            }
            break;
        case RouteLimit::Check::none:
            break;
    }
    // Reached only once the route's credential has passed, so an oversized body with a bad token
    // gets 401, not 413.
    if (length > limit) {
        return refuse(res, unread, 413, {{"error", "request too large"}});
    }
    return false;
}

}  // namespace tavaro::server
