#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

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
    void _start_hotkey_thread();
    // Any thread: the listener registers the stored hotkey again on its next
    // pass (after a capture stored a new one).
    void request_reregister() noexcept { _hotkey_reregister = true; }
    // Any thread: ends the listener loop, which then unregisters the hotkey.
    void stop() noexcept { _hotkey_thread_stop = true; }

    // UI thread: one hotkey press, queued by the listener.
    void _on_hotkey_fired();

    // The main key of the registered hotkey, watched by push-to-talk.
    unsigned ptt_vk() const noexcept { return _ptt_vk; }

  private:
    void _hotkey_message_loop();
    void _poll_ptt_release(unsigned vk);
    bool _register(platform::HotkeyConnection& connection);

    platform::Platform& _platform;
    SettingsStore& _settings;
    UiDispatcher& _ui;
    RecordingControl& _recording;
    std::function<bool()> _bind_mode;

    std::atomic<bool> _hotkey_thread_stop{false};
    std::atomic<bool> _hotkey_reregister{false};
    std::atomic<unsigned> _ptt_vk{0};

    // Calls queued on the UI thread check it, so none runs after destruction.
    std::shared_ptr<char> _alive = std::make_shared<char>();
    std::thread _listener;
    BackgroundThreads _polls;
};

}  // namespace tavaro::hotkey
