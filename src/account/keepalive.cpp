#include "account/keepalive.h"

#include <exception>
#include <utility>

#include "core/diagnostic_log.h"
#include "net/http_client.h"
#include "net/proxy_server.h"

namespace tavaro::account {

std::shared_ptr<Keepalive> Keepalive::start(std::string health_url,
                                            std::chrono::milliseconds interval) {
    auto loop = std::make_shared<Keepalive>(interval);
    // The thread is the object's own and ends before the object does, so it
    // holds a plain pointer.
    loop->thread_ =
        std::thread([self = loop.get(), url = std::move(health_url)] { self->run(url); });
    return loop;
}

Keepalive::~Keepalive() {
    stop();
}

void Keepalive::stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_.store(true);
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

bool Keepalive::sleep() {
    std::unique_lock lock(mutex_);
    return !wake_.wait_for(lock, interval_, [this] { return stopped_.load(); });
}

void Keepalive::run(const std::string& health_url) {
    do {
        if (stopped_.load()) {
            return;
        }
        try {
            net::HttpRequest request = net::HttpRequest::get(health_url, net::kHealth.timeout);
            request.abandoned = [this] { return stopped_.load(); };
            net::send(request);
            debug_console("Keepalive ping OK");
        } catch (const std::exception&) {
            // A server that cannot be reached is simply pinged again later.
        }
    } while (sleep());
}

}  // namespace tavaro::account
