/*
 * Sets up what the hotkey tests share: settings in a temporary folder, a fake platform, a running
 * UI dispatcher, a log file and a recording that only counts its calls. Tests change keys or
 * settings and then run the event loop through spin_until or spin_for, so that work handed to the
 * UI thread can take place.
 */
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "core/diagnostic_log.h"
#include "core/settings_store.h"
#include "core/ui_dispatcher.h"
#include "hotkey/recording_control.h"
#include "platform/fake/fake_platform.h"
#include "support/event_loop.h"
#include "support/temp_dir.h"

namespace tavaro::hotkey::test {

template <typename Pred>
bool spin_until(Pred done) {
    return tavaro::test::pump_until(done);
}

inline void spin_for(int ms) {
    tavaro::test::pump_for(std::chrono::milliseconds(ms));
}

inline double wall_clock_seconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// The recording session as the hotkey sees it; counts the calls and checks
// that they arrive on the UI thread.
class FakeRecording final : public RecordingControl {
  public:
    bool is_recording() const override { return recording; }
    double start_time() const override { return started_at; }
    void start_recording() override {
        note_thread();
        starts++;
        // With the microphone off, the start is counted but recording stays false, just as after a
        // start that failed.
        if (microphone_works) {
            recording = true;
            started_at = wall_clock_seconds();
        }
    }
    void stop_recording() override {
        note_thread();
        stops++;
        recording = false;
    }

    std::atomic<bool> recording{false};
    std::atomic<bool> microphone_works{true};
    std::atomic<double> started_at{0};
    std::atomic<int> starts{0};
    std::atomic<int> stops{0};
    std::atomic<bool> off_ui_thread{false};

  private:
    void note_thread() {
        // The flag is never set back, so a single call from a wrong thread stays visible to the
        // end of the test.
        if (std::this_thread::get_id() != ui_thread_) {
            off_ui_thread = true;
        }
    }
    // Takes the constructing thread as the UI thread, so the object must be created on the thread
    // that runs the event loop.
    std::thread::id ui_thread_ = std::this_thread::get_id();
};

// Settings on disk, the fake platform, a running UI dispatcher and a log.
struct HotkeyEnv {
    HotkeyEnv() : settings(dir / "settings.json", platform.tokens) {
        set_log_file(dir / "streaming.log");
        dispatcher.start();
    }
    // The body runs before the members are destroyed, so the log is moved off streaming.log while
    // the folder still exists.
    ~HotkeyEnv() { set_log_file(dir / "closed.log"); }

    std::string log_text() const { return tavaro::test::read_file(dir / "streaming.log"); }
    void set_hotkey(const std::vector<std::string>& keys) {
        settings.set("hotkey_keys", SettingsStore::Map(keys));
    }

    // dir and platform must stay above settings, whose constructor uses both.
    tavaro::test::TempDir dir;
    platform::FakePlatform platform;
    SettingsStore settings;
    UiDispatcher dispatcher;
    FakeRecording recording;
};

}  // namespace tavaro::hotkey::test
