// How fast the hotkey turns into a recording and back, with the real parts:
// the X11 hotkey listener, the UI queue's drain, the recording session
// on the default input device (with its start and stop chimes) and an
// xdotool key press as a user's.
//
// Each repetition is one push-to-talk cycle with F9: press, hold until the
// first block is kept and a little longer, release. Figures (milliseconds, median and 95th
// percentile over the repetitions):
//   manual time / press_to_block   xdotool starting the press -> first kept block
//   press_to_start                 xdotool starting the press -> start_recording
//   release_to_stop                xdotool starting the release -> stop_recording
// The clock starts before xdotool is spawned, so its start-up (about 1-3 ms)
// is included.
//
// Needs an X server and a microphone: bench/e2e/run.sh starts the private
// Xvfb and the virtual microphone of the tests and runs this.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_session.h"
#include "core/diagnostic_log.h"
#include "core/settings_store.h"
#include "core/ui_dispatcher.h"
#include "hotkey/hotkey_listener.h"
#include "hotkey/recording_control.h"
#include "platform/platform.h"
#include "support/temp_dir.h"

extern char** environ;

using namespace tavaro;
using Clock = std::chrono::steady_clock;

namespace {

// The recording session, with the moment of each start and stop.
class TimedRecording final : public hotkey::RecordingControl {
  public:
    explicit TimedRecording(audio::AudioSession& session) : session_(session) {}

    bool is_recording() const override { return session_.is_recording(); }
    double start_time() const override { return session_.start_time(); }
    void start_recording() override {
        started_at = Clock::now();
        session_.start_recording();
    }
    void stop_recording() override {
        stopped_at = Clock::now();
        session_.stop_recording();
    }

    std::optional<Clock::time_point> started_at;
    std::optional<Clock::time_point> stopped_at;

  private:
    audio::AudioSession& session_;
};

struct Rig {
    test::TempDir dir;
    std::unique_ptr<platform::Platform> os = platform::create_platform();
    SettingsStore settings{dir / "settings.json", os->token_protector()};
    UiDispatcher dispatcher;
    audio::AudioSession session{settings, dispatcher, *os};
    TimedRecording recording{session};
    hotkey::HotkeyListener listener{*os, settings, dispatcher, recording, [] { return false; }};
};

QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "tavaro_hotkey_latency_bench";
    static char* argv[] = {name, nullptr};
    static auto* app = new QCoreApplication(argc, argv);
    return *app;
}

// Keeps the UI thread's event loop turning until `done` or `limit` passes.
template <typename Pred>
bool spin_until(Pred done, std::chrono::microseconds limit = std::chrono::seconds(10)) {
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

// Starts `xdotool <action> F9` without waiting for it.
pid_t xdotool(const char* action) {
    char prog[] = "xdotool";
    char key[] = "F9";
    std::string act(action);
    char* argv[] = {prog, act.data(), key, nullptr};
    pid_t pid = 0;
    if (const int err = posix_spawnp(&pid, prog, nullptr, nullptr, argv, environ); err != 0) {
        throw std::runtime_error("cannot start xdotool");
    }
    return pid;
}

void reap(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
}

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

Rig* shared_rig() {
    static Rig* rig = [] {
        app();
        auto* r = new Rig;
        set_log_file(r->dir / "streaming.log");
        r->settings.set(settings::kHotkeyStyle, "Push-to-Talk");
        r->settings.set(settings::kHotkeyKeys, SettingsStore::Map::array({"Key.f9"}));
        r->session.set_process_audio_rest([](pipeline::Recording) {});
        r->dispatcher.start();
        r->session.init_audio_stream();
        r->listener.start_hotkey_thread();
        // Lets the listener register before the first press.
        spin_until([] { return false; }, std::chrono::milliseconds(500));
        return r;
    }();
    return rig;
}

void bm_push_to_talk(benchmark::State& state) {
    if (std::getenv("DISPLAY") == nullptr) {
        state.SkipWithError("needs an X server (bench/e2e/run.sh)");
        return;
    }
    Rig& rig = *shared_rig();
    if (!rig.session.has_stream()) {
        state.SkipWithError("no microphone (bench/e2e/run.sh starts a virtual one)");
        return;
    }
    std::mt19937 rng(std::random_device{}());
    std::uniform_int_distribution<int> jitter_us(0, 20'000);
    std::uniform_int_distribution<int> hold_us(0, 50'000);
    for (auto _ : state) {
        // A gap of its own before each press, so presses fall at every phase
        // of the UI queue's drain.
        spin_until([] { return false; },
                   std::chrono::milliseconds(150) + std::chrono::microseconds(jitter_us(rng)));
        rig.recording.started_at.reset();
        rig.recording.stopped_at.reset();

        const auto pressed = Clock::now();
        const pid_t down = xdotool("keydown");
        std::optional<Clock::time_point> first_block;
        const bool started = spin_until([&] {
            if (rig.session.is_recording() && !rig.session.audio_frames().empty()) {
                first_block = Clock::now();
            }
            return first_block.has_value();
        });
        reap(down);
        // A hold of its own, so releases fall at every phase of the release
        // poll's 50 ms period.
        spin_until([] { return false; },
                   std::chrono::milliseconds(100) + std::chrono::microseconds(hold_us(rng)));
        const auto released = Clock::now();
        const pid_t up = xdotool("keyup");
        const bool stopped = spin_until([&] { return rig.recording.stopped_at.has_value(); });
        reap(up);
        if (!started || !stopped || !rig.recording.started_at) {
            state.SkipWithError("a press or a release was not seen");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(*first_block - pressed).count());
        state.counters["press_to_start"] = ms(*rig.recording.started_at - pressed);
        state.counters["press_to_block"] = ms(*first_block - pressed);
        state.counters["release_to_stop"] = ms(*rig.recording.stopped_at - released);
    }
}

double p95(const std::vector<double>& v) {
    std::vector<double> s = v;
    std::sort(s.begin(), s.end());
    const auto at = static_cast<std::size_t>(0.95 * static_cast<double>(s.size() - 1) + 0.5);
    return s.at(std::min(at, s.size() - 1));
}

BENCHMARK(bm_push_to_talk)
    ->Iterations(1)
    ->Repetitions(50)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("p95", p95)
    ->ReportAggregatesOnly(true);

}  // namespace
