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
    std::thread([loop, url = std::move(health_url)] { loop->run(url); }).detach();
    return loop;
}

void Keepalive::stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    wake_.notify_all();
}

bool Keepalive::sleep() {
    std::unique_lock lock(mutex_);
    return !wake_.wait_for(lock, interval_, [this] { return stopped_; });
}

void Keepalive::run(const std::string& health_url) {
    do {
        {
            std::lock_guard lock(mutex_);
            if (stopped_) {
                return;
            }
        }
        try {
            net::send(net::HttpRequest::get(health_url, net::kHealth.timeout));
            debug_console("Keepalive ping OK");
        } catch (const std::exception&) {
            // A server that cannot be reached is simply pinged again later.
        }
    } while (sleep());
}

}  // namespace tavaro::account
