#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

#include "hotkey/background_threads.h"
#include "hotkey/recording_control.h"
#include "platform/platform.h"

namespace tavaro {
class SettingsStore;
class UiDispatcher;
}  // namespace tavaro

namespace tavaro::hotkey {

// The global hotkey: registers the stored combination on a listener thread
// of its own, re-registers it on request, and turns each press into a start
// or stop of the recording according to the hotkey style (`mode`): Toggle,
// or Push-to-Talk with a poll that stops the recording when the main key is
// released.
class HotkeyListener final {
  public:
    // `bind_mode` tells whether a hotkey capture is running (presses are
    // then ignored). Every reference must outlive the listener.
    HotkeyListener(platform::Platform& platform, SettingsStore& settings, UiDispatcher& ui,
                   RecordingControl& recording, std::function<bool()> bind_mode);
    // Stops the listener and the release polls and waits for them (at most
    // one period each).
    ~HotkeyListener();
    HotkeyListener(const HotkeyListener&) = delete;
    HotkeyListener& operator=(const HotkeyListener&) = delete;

    // UI thread, once: starts the listener thread.
    void start_hotkey_thread();
    // Any thread: the listener registers the stored hotkey again on its next
    // pass (after a capture stored a new one).
    void request_reregister() noexcept { hotkey_reregister_ = true; }
    // Any thread: ends the listener loop, which then unregisters the hotkey.
    void stop() noexcept { hotkey_thread_stop_ = true; }

    // Before start_hotkey_thread: called on the UI thread when the hotkey
    // cannot be registered at start (another application holds it).
    void set_on_taken(std::function<void()> on_taken) { on_taken_ = std::move(on_taken); }

    // UI thread: one hotkey press, queued by the listener.
    void on_hotkey_fired();

    // The main key of the registered hotkey, watched by push-to-talk.
    unsigned ptt_vk() const noexcept { return ptt_vk_; }

  private:
    void hotkey_message_loop();
    void poll_ptt_release(unsigned vk);
    bool register_hotkey(platform::HotkeyConnection& connection);

    platform::Platform& platform_;
    SettingsStore& settings_;
    UiDispatcher& ui_;
    RecordingControl& recording_;
    std::function<bool()> bind_mode_;
    std::function<void()> on_taken_;

    std::atomic<bool> hotkey_thread_stop_{false};
    std::atomic<bool> hotkey_reregister_{false};
    std::atomic<unsigned> ptt_vk_{0};

    // Calls queued on the UI thread check it, so none runs after destruction.
    std::shared_ptr<char> alive_ = std::make_shared<char>();
    std::thread listener_;
    BackgroundThreads polls_;
};

}  // namespace tavaro::hotkey
