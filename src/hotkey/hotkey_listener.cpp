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

constexpr int kHotkeyId = 1;
// A press ends the wait at once; the period only bounds how late a stop or a
// new binding is seen, and each period wakes the idle app once.
constexpr auto kListenerPeriod = std::chrono::milliseconds(100);
constexpr auto kPttPollPeriod = std::chrono::milliseconds(50);
constexpr double kToggleDebounceS = 0.3;

double wall_clock_seconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

HotkeyListener::HotkeyListener(platform::Platform& platform, SettingsStore& settings,
                               UiDispatcher& ui, RecordingControl& recording,
                               std::function<bool()> bind_mode)
    : platform_(platform),
      settings_(settings),
      ui_(ui),
      recording_(recording),
      bind_mode_(std::move(bind_mode)) {}

HotkeyListener::~HotkeyListener() {
    stop();
    if (listener_.joinable()) {
        listener_.join();
    }
    polls_.join_all();
}

void HotkeyListener::start_hotkey_thread() {
    if (listener_.joinable()) {
        return;
    }
    hotkey_thread_stop_ = false;
    hotkey_reregister_ = false;
    ptt_vk_ = stored_hotkey_to_vk(settings_).second;
    listener_ = std::thread([this] { hotkey_message_loop(); });
}

bool HotkeyListener::register_hotkey(platform::HotkeyConnection& connection) {
    const auto [flags, vk] = stored_hotkey_to_vk(settings_);
    ptt_vk_ = vk;
    return connection.register_hotkey(kHotkeyId, flags, vk);
}

void HotkeyListener::hotkey_message_loop() {
    try {
        // Registration, unregistration and retrieval all on this thread: the
        // system delivers a hotkey to the thread (connection) that registered it.
        const auto connection = platform_.open_hotkey_connection();
        if (!register_hotkey(*connection)) {
            log("RegisterHotKey failed — hotkey may already be taken by another app");
            if (on_taken_) {
                std::weak_ptr<char> alive = alive_;
                ui_.post([this, alive] {
                    if (alive.lock()) {
                        on_taken_();
                    }
                });
            }
        }
        std::weak_ptr<char> alive = alive_;
        while (!hotkey_thread_stop_) {
            // Waiting on the connection with the period as time-out hands a
            // press over at once, and still sees the flags every period.
            if (connection->wait_for_hotkey(kListenerPeriod) == kHotkeyId) {
                ui_.enqueue_ui([this, alive] {
                    if (alive.lock()) {
                        on_hotkey_fired();
                    }
                });
            }
            if (hotkey_reregister_.exchange(false)) {
                connection->unregister_hotkey(kHotkeyId);
                if (!register_hotkey(*connection)) {
                    log("RegisterHotKey re-registration failed");
                }
            }
        }
        connection->unregister_hotkey(kHotkeyId);
    } catch (const std::exception& e) {
        log(std::string("Hotkey listener stopped: ") + e.what());
    } catch (...) {
        log("Hotkey listener stopped: unknown error");
    }
}

void HotkeyListener::on_hotkey_fired() {
    if (bind_mode_ && bind_mode_()) {
        return;
    }
    const std::string mode = settings_.get(settings::kHotkeyStyle);
    if (mode == "Toggle") {
        if (!recording_.is_recording()) {
            recording_.start_recording();
        } else if (wall_clock_seconds() - recording_.start_time() > kToggleDebounceS) {
            recording_.stop_recording();
        }
        // Otherwise the press came too soon after the start and is dropped.
    } else if (mode == "Push-to-Talk") {
        if (!recording_.is_recording()) {
            recording_.start_recording();
            // Even when no recording started (no microphone): the poll then
            // ends at the release without doing anything.
            const unsigned vk = ptt_vk_;
            polls_.start([this, vk] { poll_ptt_release(vk); });
        }
    }
}

void HotkeyListener::poll_ptt_release(unsigned vk) {
    std::weak_ptr<char> alive = alive_;
    auto queue_stop = [this, alive] {
        ui_.enqueue_ui([this, alive] {
            if (alive.lock()) {
                recording_.stop_recording();
            }
        });
    };
    try {
        const auto keys = platform_.open_key_state_reader();
        while (!hotkey_thread_stop_) {
            if (!keys->is_key_down(vk)) {
                if (recording_.is_recording()) {
                    queue_stop();
                }
                return;
            }
            std::this_thread::sleep_for(kPttPollPeriod);
        }
    } catch (const std::exception& e) {
        // Without the key state the release can never be seen; ending the
        // recording now beats leaving it running to the time limit.
        log(std::string("Push-to-talk release poll failed: ") + e.what());
        if (recording_.is_recording()) {
            queue_stop();
        }
    }
}

}  // namespace tavaro::hotkey
