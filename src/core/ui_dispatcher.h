#pragma once

#include <QObject>
#include <QTimer>
#include <deque>
#include <functional>
#include <mutex>

namespace tavaro {

// The one way other threads reach the UI thread. Two paths: a queue drained
// in batches, for the hotkey listener and the key polls, whose bursts of key
// events are cheaper to take together; and a zero-delay post for the workers
// and timers, whose results should show at once. The queue wakes the UI
// thread only when an entry arrives, so an idle app is not woken 50 times a
// second for nothing. Either way the call runs later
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

    // Schedules the first drain one period from now; from then on each entry
    // queued while no drain is pending schedules one at once.
    void start();

    // UI thread: runs every queued entry, including ones added meanwhile.
    void drain_ui_events();

    // Runs one handed-over call, reporting and swallowing its failure.
    static void run_guarded(const std::function<void()>& call) noexcept;

  private:
    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    // Both under mutex_: the first drain has run; a drain is scheduled.
    bool started_ = false;
    bool drain_posted_ = false;
    QTimer drain_timer_;
};

}  // namespace tavaro
