#pragma once

#include <httplib.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace tavaro::server {

// A failure to be answered with `status` (502 for an unreachable or failing
// upstream, 429 when the upstream itself rate-limits us) and this message.
class UpstreamError : public std::runtime_error {
  public:
    UpstreamError(int http_status, const std::string& message)
        : std::runtime_error(message), status(http_status) {}
    int status;
};

// One upstream service: a base URL (scheme, host, optional port and path
// prefix) and an optional credential sent in a header of its choice.
class UpstreamClient final {
  public:
    // Throws std::invalid_argument for a URL that is not http(s)://host[:port][/path].
    UpstreamClient(const std::string& base_url, std::string key_header, std::string api_key,
                   std::chrono::seconds timeout);

    nlohmann::json post_json(const std::string& path, const nlohmann::json& body) const;
    nlohmann::json post_multipart(const std::string& path,
                                  const httplib::MultipartFormDataItems& items) const;

    // "https://host:port/prefix" split into its origin and path prefix.
    struct Url {
        std::string origin;
        std::string prefix;
    };
    static Url split_url(const std::string& base_url);

  private:
    httplib::Headers headers() const;
    nlohmann::json judge(const httplib::Result& res) const;
    httplib::Client make_client() const;

    Url url_;
    std::string key_header_;
    std::string api_key_;
    std::chrono::seconds timeout_;
};

}  // namespace tavaro::server
