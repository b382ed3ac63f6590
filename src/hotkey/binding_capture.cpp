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

constexpr auto _BIND_POLL_PERIOD = std::chrono::milliseconds(50);
constexpr int _SHRINK_DELAY_MS = 300;

}  // namespace

BindingCapture::BindingCapture(platform::Platform& platform, SettingsStore& settings,
                               UiDispatcher& ui, BindingHooks hooks,
                               std::function<void()> request_reregister)
    : _platform(platform),
      _settings(settings),
      _ui(ui),
      _hooks(std::move(hooks)),
      _request_reregister(std::move(request_reregister)) {}

BindingCapture::~BindingCapture() {
    _stop = true;
    _poll.join_all();
}

void BindingCapture::_set_info_label(const std::string& text, const std::string& color) {
    if (_hooks.set_info_label) {
        _hooks.set_info_label(text, color);
    }
}

void BindingCapture::start_binding_from_settings() {
    if (_hooks.close_settings_window) {
        _hooks.close_settings_window();
    }
    // The pill may refuse to expand (recording, animating); the capture
    // starts anyway.
    if (_hooks.expand_ui) {
        _hooks.expand_ui();
    }
    start_binding();
}

void BindingCapture::start_binding() {
    // A second poll would race the first over the held set.
    const bool already_running = bind_mode.exchange(true);
    if (!already_running) {
        std::lock_guard lock(_held_mutex);
        _bind_max_held.clear();
    }
    _set_info_label("Press Keys...", "yellow");
    if (!already_running) {
        _poll.start([this] { _binding_poll_loop(); });
    }
}

std::set<unsigned> BindingCapture::bind_max_held() const {
    std::lock_guard lock(_held_mutex);
    return _bind_max_held;
}

void BindingCapture::_binding_poll_loop() {
    std::weak_ptr<char> alive = _alive;
    try {
        const auto keys = _platform.open_key_state_reader();
        while (bind_mode && !_stop) {
            std::set<unsigned> held;
            for (unsigned vk : _BIND_SCAN_VK) {
                if (keys->is_key_down(vk)) {
                    held.insert(vk);
                }
            }
            bool finished = false;
            {
                std::lock_guard lock(_held_mutex);
                if (held.size() > _bind_max_held.size()) {
                    _bind_max_held = held;
                }
                finished = held.empty() && !_bind_max_held.empty();
            }
            if (finished) {
                _ui._enqueue_ui([this, alive] {
                    if (alive.lock()) {
                        _finish_binding();
                    }
                });
                return;
            }
            std::this_thread::sleep_for(_BIND_POLL_PERIOD);
        }
    } catch (const std::exception& e) {
        _log(std::string("Hotkey capture cannot read the keyboard: ") + e.what());
        _ui._enqueue_ui([this, alive] {
            if (alive.lock()) {
                _abandon_binding();
            }
        });
    }
}

void BindingCapture::_finish_binding() {
    bind_mode = false;
    std::vector<std::string> keys;
    for (unsigned vk : bind_max_held()) {
        // Every scanned VK has a key string.
        keys.push_back(_VK_TO_KEY_STRING().at(vk));
    }
    _settings.set("hotkey_keys", SettingsStore::Map(keys));
    // A failed save propagates to the UI queue's drain; the steps below
    // then do not run.
    _settings.save_settings();
    if (_request_reregister) {
        _request_reregister();
    }
    const std::string display = _format_hotkey_display(keys);
    _set_info_label(display, "gray");
    if (_hooks.set_wizard_hotkey_label) {
        _hooks.set_wizard_hotkey_label("Current: " + display);
    }
    std::weak_ptr<char> alive = _alive;
    _ui.post_delayed(_SHRINK_DELAY_MS, [this, alive] {
        if (alive.lock() && _hooks._do_shrink) {
            _hooks._do_shrink();
        }
    });
}

void BindingCapture::_abandon_binding() {
    bind_mode = false;
    _set_info_label(stored_hotkey_display(_settings), "gray");
}

}  // namespace tavaro::hotkey
