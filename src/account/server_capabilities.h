#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace tavaro {
class UiDispatcher;
class WorkerPool;
}  // namespace tavaro
namespace tavaro::net {
class ProxyServer;
}

namespace tavaro::account {

// Which output modes the proxy server in use can serve. Until the server
// has said, and for a server that cannot say, every mode counts as served:
// the app never hides a mode it merely knows nothing about.
struct ServerCapabilities {
    bool transcribe = true;
    bool transform = true;
    bool translate = true;
    bool polish = true;  // Transform's text goes through a language model

    // From the answer of GET /capabilities; members it lacks stay served.
    static ServerCapabilities from_json(const nlohmann::json& answer);

    // Empty when `mode_type` ("clean", "transcribe", "translate") is served,
    // else the sentence the app shows where the mode is offered.
    std::string unavailable_reason(const std::string& mode_type) const;
};

// GET /capabilities (5 s, no credential). Nothing when the server cannot be
// reached or does not know the route.
std::optional<ServerCapabilities> fetch_server_capabilities(const net::ProxyServer& proxy);

// The same on a thread of `workers`; `apply` runs on the UI thread with the
// answer, and not at all without one.
void fetch_server_capabilities_async(const net::ProxyServer& proxy, UiDispatcher& dispatcher,
                                     WorkerPool& workers,
                                     std::function<void(const ServerCapabilities&)> apply);

}  // namespace tavaro::account
