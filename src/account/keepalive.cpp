#include "account/keepalive.h"

#include <exception>
#include <thread>

#include "core/diagnostic_log.h"
#include "net/http_client.h"
#include "net/proxy_server.h"

namespace tavaro::account {

std::shared_ptr<Keepalive> Keepalive::start(std::string health_url,
                                            std::chrono::milliseconds interval) {
    auto loop = std::make_shared<Keepalive>(interval);
    // The thread keeps its own reference, so the loop outlives the handle.
    std::thread([loop, url = std::move(health_url)] { loop->_run(url); }).detach();
    return loop;
}

void Keepalive::stop() {
    {
        std::lock_guard lock(_mutex);
        _stopped = true;
    }
    _wake.notify_all();
}

bool Keepalive::_sleep() {
    std::unique_lock lock(_mutex);
    return !_wake.wait_for(lock, _interval, [this] { return _stopped; });
}

void Keepalive::_run(const std::string& health_url) {
    do {
        {
            std::lock_guard lock(_mutex);
            if (_stopped) {
                return;
            }
        }
        try {
            net::send(net::HttpRequest::get(health_url, net::HEALTH.timeout));
            debug_console("Keepalive ping OK");
        } catch (const std::exception&) {
            // A server that cannot be reached is simply pinged again later.
        }
    } while (_sleep());
}

}  // namespace tavaro::account
