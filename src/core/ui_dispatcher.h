#pragma once

#include <QObject>
#include <QTimer>
#include <deque>
#include <functional>
#include <mutex>

namespace tavaro {

// The one way other threads reach the UI thread. Two paths: a polled queue
// drained every 20 ms, for the hotkey listener and the key polls, whose
// bursts of key events are cheaper to take in batches; and a zero-delay post
// for the workers and timers, whose results should show at once. Either way the call runs later
// on the UI thread, in the order one thread handed calls over, and never
// inside the handing-over call itself. A call that throws is reported on the
// debug console and skipped.
class UiDispatcher final : public QObject {
    Q_OBJECT

  public:
    // Must be created on the UI thread.
    explicit UiDispatcher(QObject* parent = nullptr);
    UiDispatcher(const UiDispatcher&) = delete;
    UiDispatcher& operator=(const UiDispatcher&) = delete;

    static constexpr int kDrainPeriodMs = 20;

    // Any thread: appends to the UI event queue and returns at once.
    void enqueue_ui(std::function<void()> call);

    // Any thread: schedules `call` on the UI thread's timer with no delay.
    void post(std::function<void()> call);

    // Any thread: schedules `call` on the UI thread after `delay_ms`.
    void post_delayed(int delay_ms, std::function<void()> call);

    // Schedules the first drain one period from now; the drain then keeps
    // rescheduling itself for the dispatcher's life.
    void start();

    // UI thread: runs every queued entry, including ones added meanwhile.
    void drain_ui_events();

    // Runs one handed-over call, reporting and swallowing its failure.
    static void run_guarded(const std::function<void()>& call) noexcept;

  private:
    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    QTimer drain_timer_;
};

}  // namespace tavaro
