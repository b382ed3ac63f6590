/*
 * Posts JSON or multipart bodies to one HTTP service and returns the JSON object it answers with,
 * or throws UpstreamError. The constructor splits the base URL into origin and path prefix; each
 * post then builds its own client for the origin, puts the prefix before the path and passes the
 * result to judge().
 */
#include "server/upstream_client.h"

namespace tavaro::server {

UpstreamClient::Url UpstreamClient::split_url(const std::string& base_url) {
    std::string u = base_url;
    // Paths are appended to the prefix as they stand, so a base ending in /v1/ must become /v1 or
    // a path of /x would give a double slash.
    while (!u.empty() && u.back() == '/') {
        u.pop_back();
    }
    const auto scheme_end = u.find("://");
    if (scheme_end == std::string::npos) {
        throw std::invalid_argument("upstream URL needs http:// or https://: " + base_url);
    }
    const std::string scheme = u.substr(0, scheme_end);
    if (scheme != "http" && scheme != "https") {
        throw std::invalid_argument("upstream URL needs http:// or https://: " + base_url);
    }
    const auto path_start = u.find('/', scheme_end + 3);
    Url out;
    out.origin = u.substr(0, path_start);
    out.prefix = path_start == std::string::npos ? "" : u.substr(path_start);
    // The length test catches a missing host, where the origin is just the scheme and its slashes.
    // A query or fragment would end up in front of the appended path.
    if (out.origin.size() <= scheme_end + 3 || u.find_first_of("?# ") != std::string::npos) {
        throw std::invalid_argument("upstream URL is not usable: " + base_url);
    }
    return out;
}

UpstreamClient::UpstreamClient(const std::string& base_url, std::string key_header,
                               std::string api_key, std::chrono::seconds timeout)
    : url_(split_url(base_url)),
      key_header_(std::move(key_header)),
      api_key_(std::move(api_key)),
      timeout_(timeout) {}

httplib::Client UpstreamClient::make_client() const {
    httplib::Client cli(url_.origin);
    cli.set_connection_timeout(std::chrono::seconds(10));
    cli.set_read_timeout(timeout_);
    cli.set_write_timeout(timeout_);
    return cli;
}

httplib::Headers UpstreamClient::headers() const {
    httplib::Headers h;
    if (!api_key_.empty()) {
        // The comparison is case-sensitive; any other header name carries the bare key without
        // Bearer.
        if (key_header_ == "Authorization") {
            h.emplace("Authorization", "Bearer " + api_key_);
        } else {
            h.emplace(key_header_, api_key_);
        }
    }
    return h;
}

nlohmann::json UpstreamClient::judge(const httplib::Result& res) const {
    // Must come first, since a failed connection has no response to read.
    if (!res) {
        throw UpstreamError(
            502, "upstream " + url_.origin + " not reachable: " + httplib::to_string(res.error()));
    }
    const int status = res->status;
    // The only upstream status passed on as it is; the other failures become 502.
    if (status == 429) {
        throw UpstreamError(429, "rate_limit: the upstream service is rate-limiting (429)");
    }
    if (status == 401 || status == 403) {
        throw UpstreamError(502, "the upstream service refused this server's API key (" +
                                     std::to_string(status) + ")");
    }
    if (status < 200 || status > 299) {
        throw UpstreamError(502, "the upstream service answered " + std::to_string(status) + ": " +
                                     res->body.substr(0, 200));
    }
    auto j = nlohmann::json::parse(res->body, nullptr, false);
    // With exceptions off, broken JSON parses to a discarded value, which is not an object, so
    // this test also catches it.
    if (!j.is_object()) {
        throw UpstreamError(502, "the upstream service answered with something other than JSON");
    }
    return j;
}

nlohmann::json UpstreamClient::post_json(const std::string& path,
                                         const nlohmann::json& body) const {
    auto cli = make_client();
    const std::string full = url_.prefix + path;
    // Prefix and path can both be empty, but a request needs at least a slash.
    return judge(cli.Post(full.empty() ? "/" : full, headers(), body.dump(), "application/json"));
}

nlohmann::json UpstreamClient::post_multipart(const std::string& path,
                                              const httplib::MultipartFormDataItems& items) const {
    auto cli = make_client();
    const std::string full = url_.prefix + path;
    return judge(cli.Post(full.empty() ? "/" : full, headers(), items));
}

}  // namespace tavaro::server
