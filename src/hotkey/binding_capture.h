#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "hotkey/background_threads.h"
#include "platform/platform.h"

namespace tavaro {
class SettingsStore;
class UiDispatcher;
}  // namespace tavaro

namespace tavaro::hotkey {

// How the pill's header shows the capture: waiting for keys, or at rest
// with the stored or captured hotkey.
enum class CaptureLabel { waiting, at_rest };

// The windows a capture touches, provided by the application. All are
// called on the UI thread; an unset hook is skipped.
struct BindingHooks {
    // The pill's header label `info_label`: its text and look.
    std::function<void(const std::string& text, CaptureLabel look)> set_info_label;
    // Closes the settings window if it is open.
    std::function<void()> close_settings_window;
    // The pill's expand_ui and do_shrink.
    std::function<void()> expand_ui;
    std::function<void()> do_shrink;
    // Sets the onboarding wizard's hotkey label if it is showing; does
    // nothing when the wizard is closed.
    std::function<void(const std::string& text)> set_wizard_hotkey_label;
    // Tells the user, near the pill, why a capture ended without a change.
    std::function<void(const std::string& text)> show_notice;
};

// Why a capture ended without storing anything.
inline constexpr char kCaptureTimedOutNotice[] =
    "No key reached Tavaro within 10 seconds (another program may be holding it). "
    "The hotkey is unchanged.";
inline constexpr char kCaptureEscapedNotice[] =
    "Hotkey change cancelled with Escape. The hotkey is unchanged.";

// Captures a new hotkey by watching the physical state of the scanned keys:
// the largest combination held at one time becomes the hotkey once every key
// is up again; it is stored, saved and handed to the listener.
class BindingCapture final {
  public:
    // `request_reregister` asks the hotkey listener to register the stored
    // hotkey again. Every reference must outlive the capture.
    // A capture that sees no key within `no_key_timeout` ends without change.
    BindingCapture(platform::Platform& platform, SettingsStore& settings, UiDispatcher& ui,
                   BindingHooks hooks, std::function<void()> request_reregister,
                   std::chrono::milliseconds no_key_timeout = std::chrono::seconds(10));
    // Ends a running poll and waits for it (at most one period).
    ~BindingCapture();
    BindingCapture(const BindingCapture&) = delete;
    BindingCapture& operator=(const BindingCapture&) = delete;

    // UI thread. A call while a capture is running only shows the prompt again.
    void start_binding();
    // UI thread: the settings window's Change button.
    void start_binding_from_settings();

    // The largest combination seen so far in the current capture.
    std::set<unsigned> bind_max_held() const;

    // A capture is running. Read by the listener (presses ignored) and the
    // pill (no collapse) on any thread.
    std::atomic<bool> bind_mode{false};

  private:
    void binding_poll_loop();
    void finish_binding();
    // When the keys cannot be read, no key comes in time or Escape is
    // pressed, the capture ends without a change; `notice` says why.
    void abandon_binding(const std::string& notice = {});
    void set_info_label(const std::string& text, CaptureLabel look);

    platform::Platform& platform_;
    SettingsStore& settings_;
    UiDispatcher& ui_;
    BindingHooks hooks_;
    std::function<void()> request_reregister_;
    std::chrono::milliseconds no_key_timeout_;

    mutable std::mutex held_mutex_;
    std::set<unsigned> bind_max_held_;
    std::atomic<bool> stop_{false};

    std::shared_ptr<char> alive_ = std::make_shared<char>();
    BackgroundThreads poll_;
};

}  // namespace tavaro::hotkey
