#include <exception>

#include "account/account.h"
#include "account/build_info.h"
#include "core/app_config.h"
#include "core/settings_store.h"
#include "net/http_client.h"

namespace tavaro::account {

void Account::send_telemetry(const std::string& event, const std::string& details) const {
    // The two settings are read here rather than on the sender thread, so the
    // thread owns everything it touches and never outlives what it reads.
    const std::string token = settings_.get(settings::kAccessToken);
    if (token.empty()) {
        return;
    }
    const nlohmann::json body = {{"event", event},
                                 {"details", details},
                                 {"app_version", kAppVersion},
                                 {"os_type", std::string(os_type())},
                                 {"mode", settings_.get(settings::kOutputMode)}};
    net::HttpRequest request = proxy_.json_request(net::kTelemetry, body);
    net::ProxyServer::set_bearer(request, token);
    // A pool that is closing or has no thread to spare drops the event like
    // a failed send.
    background_.post([request = std::move(request)] {
        try {
            net::send(request);
        } catch (const std::exception&) {
            // Telemetry is best effort: no retry, no queue, no log line.
        }
    });
}

}  // namespace tavaro::account
