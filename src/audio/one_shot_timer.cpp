#include "audio/one_shot_timer.h"

#include <exception>
#include <string>

#include "core/diagnostic_log.h"

namespace tavaro::audio {

OneShotTimer::~OneShotTimer() {
    cancel();
}

void OneShotTimer::arm(std::chrono::milliseconds after, std::function<void()> on_fire) {
    cancel();
    {
        std::lock_guard lock(_mutex);
        _cancelled = false;
    }
    const auto deadline = std::chrono::steady_clock::now() + after;
    _thread = std::thread([this, deadline, on_fire = std::move(on_fire)] {
        {
            std::unique_lock lock(_mutex);
            if (_wake.wait_until(lock, deadline, [this] { return _cancelled; })) {
                return;
            }
        }
        try {
            on_fire();
        } catch (const std::exception& e) {
            _log(std::string("Recording timer failed: ") + e.what());
        } catch (...) {
            _log("Recording timer failed: unknown error");
        }
    });
}

void OneShotTimer::cancel() noexcept {
    {
        std::lock_guard lock(_mutex);
        _cancelled = true;
    }
    _wake.notify_all();
    if (_thread.joinable()) {
        _thread.join();
    }
}

}  // namespace tavaro::audio
