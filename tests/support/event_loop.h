#pragma once

#include <QCoreApplication>
#include <chrono>
#include <thread>

namespace tavaro::test {

// Runs the calling (UI) thread's events until `done` holds or `timeout`
// passes; returns whether it held. The bound is generous: only a failing test
// ever waits it out.
template <typename Pred>
bool pump_until(Pred done, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Runs the events for a while, for checks that something did not happen.
inline void pump_for(std::chrono::milliseconds time) {
    pump_until([] { return false; }, time);
}

}  // namespace tavaro::test
