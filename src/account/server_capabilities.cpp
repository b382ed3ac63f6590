/*
 * Asks the proxy server which output modes it can serve and turns the JSON answer into flags, from
 * which the sentence for an unavailable mode is chosen. Parsing is lenient, so only an explicit
 * false switches a mode off. A failed request yields nothing rather than a default set, and the
 * asynchronous variant then leaves the caller's current flags alone.
 */
#include "account/server_capabilities.h"

#include <exception>

#include "core/diagnostic_log.h"
#include "core/ui_dispatcher.h"
#include "core/worker_pool.h"
#include "net/http_client.h"
#include "net/proxy_server.h"

namespace tavaro::account {
namespace {

constexpr net::ProxyEndpoint kCapabilities{"/capabilities", net::HttpRequest::Method::get,
                                           std::chrono::seconds(5), false};

// {"translate": false} switches the mode off; a missing member, null or the string "false" leaves
// it served.
bool served(const nlohmann::json& modes, const char* name) {
    const auto it = modes.find(name);
    return it == modes.end() || !it->is_boolean() || it->get<bool>();
}

}  // namespace

ServerCapabilities ServerCapabilities::from_json(const nlohmann::json& answer) {
    ServerCapabilities c;
    if (!answer.is_object()) {
        return c;
    }
    const auto modes = answer.find("modes");
    if (modes == answer.end() || !modes->is_object()) {
        return c;
    }
    c.transcribe = served(*modes, "transcribe");
    // The server and the mode types say "clean" where the field is called transform.
    c.transform = served(*modes, "clean");
    c.translate = served(*modes, "translate");
    c.polish = served(*modes, "polish");
    return c;
}

// A missing polish gives no reason here, and neither does an unknown mode type.
std::string ServerCapabilities::unavailable_reason(const std::string& mode_type) const {
    if (mode_type == "translate" && !translate) {
        return "Translate is not available: the server has no speech service for other "
               "languages (/stt).";
    }
    if (mode_type == "clean" && !transform) {
        return "Transform is not available: the server has no speech-to-text service.";
    }
    if (mode_type == "transcribe" && !transcribe) {
        return "Transcribe is not available: the server has no speech-to-text service.";
    }
    return {};
}

std::optional<ServerCapabilities> fetch_server_capabilities(const net::ProxyServer& proxy) {
    try {
        const net::HttpResponse response = net::send(proxy.request(kCapabilities));
        if (!response.ok()) {
            return std::nullopt;
        }
        return ServerCapabilities::from_json(response.json());
    } catch (const std::exception& e) {
        log(std::string("Server capabilities unknown: ") + e.what());
        return std::nullopt;
    }
}

void fetch_server_capabilities_async(const net::ProxyServer& proxy, UiDispatcher& dispatcher,
                                     WorkerPool& workers,
                                     std::function<void(const ServerCapabilities&)> apply) {
    // Without a thread to spare every mode stays offered, as with a silent
    // server. The proxy is copied with its abandon flag, which its owner
    // sets when closing.
    workers.post([proxy, &dispatcher, apply = std::move(apply)]() mutable {
        // The request blocks a worker, and only the result moves on to the UI thread. The
        // dispatcher is captured by reference, so it must outlive the task; the flags are copied
        // into the second closure because caps ends with this one.
        if (auto caps = fetch_server_capabilities(proxy)) {
            dispatcher.post([apply = std::move(apply), c = *caps] { apply(c); });
        }
    });
}

}  // namespace tavaro::account
