#include "net/proxy_server.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace tavaro::net {
namespace {

// Lengths are compared too, because std::equal gets both end iterators. The casts matter:
// std::tolower is undefined for negative char values.
bool iequals(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

}  // namespace

std::string proxy_base_url(std::string_view configured) {
    std::string url(configured.empty() ? std::string_view(kDefaultProxyServer) : configured);
    while (!url.empty() && url.back() == '/') {
        url.pop_back();
    }
    return url;
}

ProxyServer::ProxyServer(std::string_view configured_base_url)
    : base_url_(proxy_base_url(configured_base_url)) {}

std::string ProxyServer::url(const ProxyEndpoint& endpoint) const {
    return base_url() + std::string(endpoint.path);
}

std::string ProxyServer::base_url() const {
    std::lock_guard lock(mutex_);
    return base_url_;
}

void ProxyServer::set_base_url(std::string_view configured_base_url) {
    std::string url = proxy_base_url(configured_base_url);
    std::lock_guard lock(mutex_);
    base_url_ = std::move(url);
}

HttpRequest ProxyServer::with_abandon(HttpRequest request) const {
    request.abandoned = abandoned();
    return request;
}

HttpRequest ProxyServer::request(const ProxyEndpoint& endpoint) const {
    HttpRequest r;
    r.method = endpoint.method;
    r.url = url(endpoint);
    r.timeout = endpoint.timeout;
    return with_abandon(std::move(r));
}

HttpRequest ProxyServer::json_request(const ProxyEndpoint& endpoint,
                                      const nlohmann::json& body) const {
    HttpRequest r = HttpRequest::post_json(url(endpoint), body, endpoint.timeout);
    r.method = endpoint.method;
    return with_abandon(std::move(r));
}

HttpRequest ProxyServer::multipart_request(const ProxyEndpoint& endpoint,
                                           std::vector<FormPart> parts) const {
    HttpRequest r = HttpRequest::post_multipart(url(endpoint), std::move(parts), endpoint.timeout);
    r.method = endpoint.method;
    return with_abandon(std::move(r));
}

void ProxyServer::set_bearer(HttpRequest& request, const std::string& token) {
    // Header names are case-insensitive in HTTP, so an "authorization" entry must go as well, or
    // two credentials would be sent.
    std::erase_if(request.headers,
                  [](const auto& header) { return iequals(header.first, "Authorization"); });
    request.header("Authorization", "Bearer " + token);
}

HttpResponse ProxyServer::send_with_token(HttpRequest request, const TokenSource& tokens) {
    set_bearer(request, tokens(false));
    HttpResponse first = send(request);
    if (first.status != 401) {
        return first;
    }
    set_bearer(request, tokens(true));
    return send(request);
}

}  // namespace tavaro::net
