/*
 * Records a hotkey by polling key states on a background thread and applying the result on the UI
 * thread. start_binding raises bind_mode and starts the poll, which tracks the largest held set
 * and then queues either finish_binding or abandon_binding. Those two lower bind_mode, so a
 * capture counts as running until the UI queue has handled its end. Queued work holds a weak
 * reference to alive_ and does nothing once the capture is destroyed.
 */
#include "hotkey/binding_capture.h"

#include <chrono>
#include <exception>
#include <thread>
#include <vector>

#include "core/diagnostic_log.h"
#include "core/settings_store.h"
#include "core/ui_dispatcher.h"
#include "hotkey/key_tables.h"
#include "hotkey/stored_hotkey.h"

namespace tavaro::hotkey {
namespace {

constexpr auto kBindPollPeriod = std::chrono::milliseconds(50);
constexpr int kShrinkDelayMs = 300;
constexpr unsigned kVkEscape = 0x1B;

}  // namespace

BindingCapture::BindingCapture(platform::Platform& platform, SettingsStore& settings,
                               UiDispatcher& ui, BindingHooks hooks,
                               std::function<void()> request_reregister,
                               std::chrono::milliseconds no_key_timeout)
    : platform_(platform),
      settings_(settings),
      ui_(ui),
      hooks_(std::move(hooks)),
      request_reregister_(std::move(request_reregister)),
      no_key_timeout_(no_key_timeout) {}

BindingCapture::~BindingCapture() {
    // The flag must be set before the join, or the poll could go on until a key or the timeout
    // ended it. Work already queued is stopped by alive_ instead, which holds only if destruction
    // happens on the thread that runs the queue.
    stop_ = true;
    poll_.join_all();
}

void BindingCapture::set_info_label(const std::string& text, CaptureLabel look) {
    if (hooks_.set_info_label) {
        hooks_.set_info_label(text, look);
    }
}

void BindingCapture::start_binding_from_settings() {
    if (hooks_.close_settings_window) {
        hooks_.close_settings_window();
    }
    // The pill may refuse to expand (recording, animating); the capture
    // starts anyway.
    if (hooks_.expand_ui) {
        hooks_.expand_ui();
    }
    start_binding();
}

void BindingCapture::start_binding() {
    // A second poll would race the first over the held set.
    const bool already_running = bind_mode.exchange(true);
    // The held set is cleared only for a new capture, before its poll starts, so a repeated call
    // doesn't lose keys already seen.
    if (!already_running) {
        std::lock_guard lock(held_mutex_);
        bind_max_held_.clear();
    }
    set_info_label("Press Keys...", CaptureLabel::waiting);
    if (!already_running) {
        poll_.start([this] { binding_poll_loop(); });
    }
}

std::set<unsigned> BindingCapture::bind_max_held() const {
    std::lock_guard lock(held_mutex_);
    return bind_max_held_;
}

void BindingCapture::binding_poll_loop() {
    std::weak_ptr<char> alive = alive_;
    try {
        const auto keys = platform_.open_key_state_reader();
        const auto deadline = std::chrono::steady_clock::now() + no_key_timeout_;
        const auto give_up = [&](const char* notice) {
            ui_.enqueue_ui([this, alive, text = std::string(notice)] {
                if (alive.lock()) {
                    abandon_binding(text);
                }
            });
        };
        // Leaving through this condition queues nothing; the other exits each queue one closing
        // step.
        while (bind_mode && !stop_) {
            std::set<unsigned> held;
            for (unsigned vk : kBindScanVk) {
                if (keys->is_key_down(vk)) {
                    held.insert(vk);
                }
            }
            // Escape is the way out, never a hotkey of its own.
            if (held.contains(kVkEscape)) {
                give_up(kCaptureEscapedNotice);
                return;
            }
            bool finished = false;
            bool nothing_yet = false;
            {
                std::lock_guard lock(held_mutex_);
                // Only a strictly larger set replaces the stored one, so releasing keys one by one
                // doesn't shrink it. With Ctrl+A held, swapping A for B still gives two keys, and
                // Ctrl+A stays.
                if (held.size() > bind_max_held_.size()) {
                    bind_max_held_ = held;
                }
                finished = held.empty() && !bind_max_held_.empty();
                nothing_yet = bind_max_held_.empty();
            }
            // A key another program has grabbed never shows as held here;
            // the capture must not wait for it forever.
            if (nothing_yet && std::chrono::steady_clock::now() >= deadline) {
                give_up(kCaptureTimedOutNotice);
                return;
            }
            if (finished) {
                // Storing and the hooks belong to the UI thread, so the poll only queues the step
                // and ends.
                ui_.enqueue_ui([this, alive] {
                    if (alive.lock()) {
                        finish_binding();
                    }
                });
                return;
            }
            std::this_thread::sleep_for(kBindPollPeriod);
        }
    } catch (const std::exception& e) {
        log(std::string("Hotkey capture cannot read the keyboard: ") + e.what());
        // Here the capture ends without a notice to the user; the reason goes to the log alone.
        ui_.enqueue_ui([this, alive] {
            if (alive.lock()) {
                abandon_binding();
            }
        });
    }
}

void BindingCapture::finish_binding() {
    // Lowered before anything that can throw, so a failed save doesn't leave the capture marked as
    // running.
    bind_mode = false;
    std::vector<std::string> keys;
    // The set is ordered by key code, so the keys are stored in that order and not in the order
    // they were pressed.
    for (unsigned vk : bind_max_held()) {
        // Every scanned VK has a key string.
        keys.push_back(vk_to_key_string().at(vk));
    }
    settings_.set(settings::kHotkeyKeys, keys);
    // A failed save propagates to the UI queue's drain; the steps below
    // then do not run.
    settings_.save_settings();
    // Comes after the keys are stored, because the listener registers the stored hotkey.
    if (request_reregister_) {
        request_reregister_();
    }
    const std::string display = format_hotkey_display(keys);
    set_info_label(display, CaptureLabel::at_rest);
    if (hooks_.set_wizard_hotkey_label) {
        hooks_.set_wizard_hotkey_label("Current: " + display);
    }
    std::weak_ptr<char> alive = alive_;
    // The capture may be destroyed during the delay, so the weak reference is tested again when
    // the delay is over.
    ui_.post_delayed(kShrinkDelayMs, [this, alive] {
        if (alive.lock() && hooks_.do_shrink) {
            hooks_.do_shrink();
        }
    });
}

void BindingCapture::abandon_binding(const std::string& notice) {
    bind_mode = false;
    // Nothing was stored, so this reads back the previous hotkey and puts it in place of the
    // prompt.
    const std::string display = stored_hotkey_display(settings_);
    set_info_label(display, CaptureLabel::at_rest);
    if (hooks_.set_wizard_hotkey_label) {
        hooks_.set_wizard_hotkey_label("Current: " + display);
    }
    if (!notice.empty() && hooks_.show_notice) {
        hooks_.show_notice(notice);
    }
    std::weak_ptr<char> alive = alive_;
    ui_.post_delayed(kShrinkDelayMs, [this, alive] {
        if (alive.lock() && hooks_.do_shrink) {
            hooks_.do_shrink();
        }
    });
}

}  // namespace tavaro::hotkey
