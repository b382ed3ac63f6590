/*
 * Hands calls from other threads to the UI thread through Qt's queued invocations. enqueue_ui
 * collects calls in a queue that drain_ui_events empties, while post and post_delayed give each
 * call an event of its own; both ways end in run_guarded. Entries queued before start() wait until
 * its timer has fired once. The mutex guards the queue and its two flags.
 */
#include "core/ui_dispatcher.h"

#include <exception>
#include <string>

#include "core/diagnostic_log.h"

namespace tavaro {

UiDispatcher::UiDispatcher(QObject* parent) : QObject(parent) {
    drain_timer_.setSingleShot(true);
    drain_timer_.setTimerType(Qt::PreciseTimer);
    connect(&drain_timer_, &QTimer::timeout, this, [this] {
        {
            std::lock_guard lock(mutex_);
            started_ = true;
        }
        drain_ui_events();
    });
}

void UiDispatcher::enqueue_ui(std::function<void()> call) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(call));
        // One wake-up of the UI thread per batch: whatever is queued before
        // the drain runs goes with it. An idle queue never wakes it.
        if (!started_ || drain_posted_) {
            return;
        }
        drain_posted_ = true;
    }
    QMetaObject::invokeMethod(this, &UiDispatcher::drain_ui_events, Qt::QueuedConnection);
}

void UiDispatcher::post(std::function<void()> call) {
    QMetaObject::invokeMethod(
        this, [call = std::move(call)] { run_guarded(call); }, Qt::QueuedConnection);
}

void UiDispatcher::post_delayed(int delay_ms, std::function<void()> call) {
    // The timer must be created on the UI thread, so hop there first.
    post([this, delay_ms, call = std::move(call)]() mutable {
        QTimer::singleShot(delay_ms, this, [call = std::move(call)] { run_guarded(call); });
    });
}

void UiDispatcher::start() {
    drain_timer_.start(kDrainPeriodMs);
}

void UiDispatcher::drain_ui_events() {
    {
        std::lock_guard lock(mutex_);
        // Cleared before the queue is emptied, so a call added after the last empty check posts a
        // new drain instead of being left behind. A call added while the loop runs may post a
        // drain that finds nothing to do.
        drain_posted_ = false;
    }
    for (;;) {
        std::function<void()> call;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty()) {
                break;
            }
            call = std::move(queue_.front());
            queue_.pop_front();
        }
        // Run without the lock, so the call may itself use enqueue_ui; this same loop then takes
        // the new entry.
        run_guarded(call);
    }
}

void UiDispatcher::run_guarded(const std::function<void()>& call) noexcept {
    try {
        if (call) {
            call();
        }
    } catch (const std::exception& e) {
        debug_console(std::string("UI queued call failed: ") + e.what());
    } catch (...) {
        debug_console("UI queued call failed: unknown error");
    }
}

}  // namespace tavaro
