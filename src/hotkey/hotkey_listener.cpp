#include "hotkey/hotkey_listener.h"

#include <chrono>
#include <exception>
#include <string>

#include "core/diagnostic_log.h"
#include "core/settings_store.h"
#include "core/ui_dispatcher.h"
#include "hotkey/stored_hotkey.h"

namespace tavaro::hotkey {
namespace {

constexpr int _HOTKEY_ID = 1;
constexpr auto _LISTENER_PERIOD = std::chrono::milliseconds(20);
constexpr auto _PTT_POLL_PERIOD = std::chrono::milliseconds(50);
constexpr double _TOGGLE_DEBOUNCE_S = 0.3;

double _wall_clock_seconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

HotkeyListener::HotkeyListener(platform::Platform& platform, SettingsStore& settings,
                               UiDispatcher& ui, RecordingControl& recording,
                               std::function<bool()> bind_mode)
    : _platform(platform),
      _settings(settings),
      _ui(ui),
      _recording(recording),
      _bind_mode(std::move(bind_mode)) {}

HotkeyListener::~HotkeyListener() {
    stop();
    if (_listener.joinable()) {
        _listener.join();
    }
    _polls.join_all();
}

void HotkeyListener::_start_hotkey_thread() {
    if (_listener.joinable()) {
        return;
    }
    _hotkey_thread_stop = false;
    _hotkey_reregister = false;
    _ptt_vk = stored_hotkey_to_vk(_settings).second;
    _listener = std::thread([this] { _hotkey_message_loop(); });
}

bool HotkeyListener::_register(platform::HotkeyConnection& connection) {
    const auto [flags, vk] = stored_hotkey_to_vk(_settings);
    _ptt_vk = vk;
    return connection.register_hotkey(_HOTKEY_ID, flags, vk);
}

void HotkeyListener::_hotkey_message_loop() {
    try {
        // Registration, unregistration and retrieval all on this thread: the
        // system delivers a hotkey to the thread (connection) that registered it.
        const auto connection = _platform.open_hotkey_connection();
        if (!_register(*connection)) {
            _log("RegisterHotKey failed — hotkey may already be taken by another app");
        }
        std::weak_ptr<char> alive = _alive;
        while (!_hotkey_thread_stop) {
            // Waiting on the connection with the period as time-out hands a
            // press over at once, and still sees the flags every period.
            if (connection->wait_for_hotkey(_LISTENER_PERIOD) == _HOTKEY_ID) {
                _ui._enqueue_ui([this, alive] {
                    if (alive.lock()) {
                        _on_hotkey_fired();
                    }
                });
            }
            if (_hotkey_reregister.exchange(false)) {
                connection->unregister_hotkey(_HOTKEY_ID);
                if (!_register(*connection)) {
                    _log("RegisterHotKey re-registration failed");
                }
            }
        }
        connection->unregister_hotkey(_HOTKEY_ID);
    } catch (const std::exception& e) {
        _log(std::string("Hotkey listener stopped: ") + e.what());
    } catch (...) {
        _log("Hotkey listener stopped: unknown error");
    }
}

void HotkeyListener::_on_hotkey_fired() {
    if (_bind_mode && _bind_mode()) {
        return;
    }
    const std::string mode = _settings.get_string("mode");
    if (mode == "Toggle") {
        if (!_recording.is_recording()) {
            _recording.start_recording();
        } else if (_wall_clock_seconds() - _recording.start_time() > _TOGGLE_DEBOUNCE_S) {
            _recording.stop_recording();
        }
        // Otherwise the press came too soon after the start and is dropped.
    } else if (mode == "Push-to-Talk") {
        if (!_recording.is_recording()) {
            _recording.start_recording();
            // Even when no recording started (no microphone): the poll then
            // ends at the release without doing anything.
            const unsigned vk = _ptt_vk;
            _polls.start([this, vk] { _poll_ptt_release(vk); });
        }
    }
}

void HotkeyListener::_poll_ptt_release(unsigned vk) {
    std::weak_ptr<char> alive = _alive;
    auto queue_stop = [this, alive] {
        _ui._enqueue_ui([this, alive] {
            if (alive.lock()) {
                _recording.stop_recording();
            }
        });
    };
    try {
        const auto keys = _platform.open_key_state_reader();
        while (!_hotkey_thread_stop) {
            if (!keys->is_key_down(vk)) {
                if (_recording.is_recording()) {
                    queue_stop();
                }
                return;
            }
            std::this_thread::sleep_for(_PTT_POLL_PERIOD);
        }
    } catch (const std::exception& e) {
        // Without the key state the release can never be seen; ending the
        // recording now beats leaving it running to the time limit.
        _log(std::string("Push-to-talk release poll failed: ") + e.what());
        if (_recording.is_recording()) {
            queue_stop();
        }
    }
}

}  // namespace tavaro::hotkey
