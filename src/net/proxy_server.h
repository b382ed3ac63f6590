#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "net/http_client.h"

namespace tavaro::net {

// The proxy server in front of the speech and language services.
inline constexpr char kDefaultProxyServer[] = "http://127.0.0.1:8787";

struct ProxyEndpoint {
    const char* path;
    HttpRequest::Method method;
    std::chrono::milliseconds timeout;
    bool needs_token;  // carries "Authorization: Bearer <access token>"
};

inline constexpr ProxyEndpoint kSttEn{"/stt-en", HttpRequest::Method::post,
                                      std::chrono::seconds(60), true};
inline constexpr ProxyEndpoint kStt{"/stt", HttpRequest::Method::post, std::chrono::seconds(60),
                                    true};
inline constexpr ProxyEndpoint kChatEn{"/chat-en", HttpRequest::Method::post,
                                       std::chrono::seconds(30), true};
inline constexpr ProxyEndpoint kTelemetry{"/telemetry", HttpRequest::Method::post,
                                          std::chrono::seconds(5), true};
inline constexpr ProxyEndpoint kHealth{"/health", HttpRequest::Method::get,
                                       std::chrono::seconds(10), false};

// The configured base URL (TAVARO_SERVER) with every trailing "/" removed;
// the local companion server when none is configured.
std::string proxy_base_url(std::string_view configured);

// Hands out an access token. `forced` asks for a renewal whatever the
// stored expiry says. Throws when no usable token can be had.
using TokenSource = std::function<std::string(bool forced)>;

class ProxyServer final {
  public:
    explicit ProxyServer(std::string_view configured_base_url);
    // A copy keeps the address of the moment it was made.
    ProxyServer(const ProxyServer& other) : base_url_(other.base_url()) {}
    ProxyServer& operator=(const ProxyServer& other) {
        if (this != &other) {
            set_base_url(other.base_url());
        }
        return *this;
    }
    ~ProxyServer() = default;

    std::string url(const ProxyEndpoint& endpoint) const;
    // The base URL in use, without a trailing "/".
    std::string base_url() const;
    // Moves every later request to another server (the user signed in to
    // it). Safe while other threads build requests.
    void set_base_url(std::string_view configured_base_url);

    // A request to `endpoint` with its method, address and time-out filled
    // in; the caller adds the body or parts.
    HttpRequest request(const ProxyEndpoint& endpoint) const;
    HttpRequest json_request(const ProxyEndpoint& endpoint, const nlohmann::json& body) const;
    HttpRequest multipart_request(const ProxyEndpoint& endpoint, std::vector<FormPart> parts) const;

    // Sends `request` with the token from `tokens(false)`. A 401 answer gets
    // one forced renewal, `tokens(true)`, and the identical request once
    // more; that second answer is returned as it is, never retried. Errors of
    // the token source and transport failures propagate; any other status
    // is returned for the caller to judge.
    static HttpResponse send_with_token(HttpRequest request, const TokenSource& tokens);

    // Sets "Authorization: Bearer <token>", replacing an earlier one.
    static void set_bearer(HttpRequest& request, const std::string& token);

    // Ends every request made from this object that is still running, and
    // every later one at its start: the application is closing and nobody
    // waits for the answers. Any thread.
    void abandon_requests() const noexcept { abandoned_->store(true); }
    // The same flag for a request built elsewhere (HttpRequest::abandoned).
    std::function<bool()> abandoned() const {
        return [flag = abandoned_] { return flag->load(); };
    }

  private:
    mutable std::mutex mutex_;
    HttpRequest with_abandon(HttpRequest request) const;

    std::string base_url_;
    // Shared with the requests, which may be copied and outlive a call.
    std::shared_ptr<std::atomic<bool>> abandoned_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace tavaro::net
