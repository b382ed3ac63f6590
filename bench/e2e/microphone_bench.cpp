// What each way of opening the microphone costs and keeps, side by side:
// "Keep microphone ready" (one stream for the life of the app, 100 ms blocks,
// 300 ms of pre-roll) and "Open microphone only while dictating" (a stream
// per recording, 10 ms blocks).
//
//   idle wake-ups/s   the whole tavaro process, idle for a few seconds after
//                     start-up: the voluntary context switches of all its
//                     threads (/proc/<pid>/task/*/status) per second, one for
//                     each time a thread goes back to sleep after a wake-up
//                     (preemptions by a busy machine are not counted), with
//                     the threads that wake most
//   press -> block    start_recording -> the first kept block (ms, median
//                     and 95th percentile over the presses)
//   speech lost       how much of what was said after the press is missing
//                     from the recording (ms); 0 when the recording reaches
//                     back before the press, by how much is "reaches back"
//
// Needs an X server and a microphone: bench/e2e/run.sh starts the private
// Xvfb and the virtual microphone of the tests and runs the benchmarks.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_session.h"
#include "core/diagnostic_log.h"
#include "core/settings_store.h"
#include "core/ui_dispatcher.h"
#include "platform/platform.h"
#include "support/temp_dir.h"

extern char** environ;

using namespace tavaro;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

constexpr int kPresses = 20;
constexpr auto kIdleSettle = std::chrono::seconds(4);
constexpr auto kIdleSample = std::chrono::seconds(5);

struct Mode {
    const char* label;
    std::string_view setting;
};
constexpr Mode kModes[] = {{"Keep microphone ready", settings::kMicrophoneReady},
                           {"Open microphone only while dictating", settings::kMicrophoneOnDemand}};

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) {
        return 0.0;
    }
    std::sort(v.begin(), v.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(at, v.size() - 1)];
}

template <typename Pred>
bool spin_until(Pred done, Clock::duration limit) {
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// ---- idle wake-ups of the whole app --------------------------------------

// Context switches of every thread of `pid`, by thread name.
std::map<std::string, long> switches_by_thread(pid_t pid) {
    std::map<std::string, long> out;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        std::ifstream status(task.path() / "status");
        std::string line;
        long n = 0;
        while (std::getline(status, line)) {
            if (line.starts_with("voluntary_ctxt_switches:")) {
                n += std::stol(line.substr(line.find(':') + 1));
            }
        }
        // Threads of one kind (PortAudio's, a pool's) share a name.
        out[name] += n;
    }
    return out;
}

struct IdleFigures {
    double per_second = 0.0;
    std::vector<std::pair<double, std::string>> top;  // per second, thread name
};

IdleFigures idle_wakeups(std::string_view mode) {
    test::TempDir dir;
    fs::create_directories(dir / "appdata" / "Tavaro");
    const nlohmann::json seeded = {
        {"onboarding_completed", true},
        {"auth_token", "bench-token"},
        {"refresh_token", "bench-refresh"},
        {"token_expires_at", static_cast<std::int64_t>(std::time(nullptr)) + 3600},
        {"user_email", "bench@example.in"},
        {"microphone_mode", std::string(mode)},
    };
    std::ofstream(dir / "appdata" / "Tavaro" / "settings.json") << seeded.dump();

    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        env.emplace_back(*e);
    }
    env.push_back("APPDATA=" + (dir / "appdata").string());
    env.push_back("HOME=" + dir.path().string());
    env.push_back("XDG_CONFIG_HOME=" + (dir / "config").string());
    // Nothing answers there: keep-alive and telemetry fail quietly.
    env.push_back("TAVARO_SERVER=http://127.0.0.1:9");
    env.push_back("SUPABASE_URL=http://127.0.0.1:9");
    std::vector<char*> envp;
    for (auto& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    std::string program = TAVARO_BINARY;
    char* argv[] = {program.data(), nullptr};
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int err = posix_spawn(&pid, program.c_str(), &files, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&files);
    if (err != 0) {
        throw std::runtime_error("cannot start " + program);
    }
    std::this_thread::sleep_for(kIdleSettle);
    const auto before = switches_by_thread(pid);
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(kIdleSample);
    const auto after = switches_by_thread(pid);
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);

    IdleFigures f;
    for (const auto& [name, n] : after) {
        const auto it = before.find(name);
        const double rate =
            static_cast<double>(n - (it == before.end() ? 0 : it->second)) / seconds;
        f.per_second += rate;
        f.top.emplace_back(rate, name);
    }
    std::sort(f.top.rbegin(), f.top.rend());
    if (f.top.size() > 4) {
        f.top.resize(4);
    }
    return f;
}

// ---- press to first kept block -------------------------------------------

struct PressFigures {
    std::vector<double> press_to_block;
    std::vector<double> lost;
    std::vector<double> reaches_back;
    int failed = 0;
};

PressFigures presses(std::string_view mode) {
    test::TempDir dir;
    auto os = platform::create_platform();
    SettingsStore settings(dir / "settings.json", os->token_protector());
    settings.set(settings::kMicrophoneMode, std::string(mode));
    settings.set(settings::kChimeEnabled, false);
    UiDispatcher dispatcher;
    audio::AudioSession session(settings, dispatcher, *os);
    session.set_process_audio_rest([](pipeline::Recording) {});
    set_log_file(dir / "streaming.log");
    dispatcher.start();
    session.init_audio_stream();

    PressFigures f;
    if (!session.has_microphone()) {
        f.failed = kPresses;
        return f;
    }
    for (int i = 0; i < kPresses; ++i) {
        // Idle long enough for the pre-roll to fill, at a varying phase.
        spin_until([] { return false; }, std::chrono::milliseconds(400 + 17 * i));
        const auto pressed = Clock::now();
        session.start_recording();
        std::size_t samples = 0;
        const bool kept = spin_until(
            [&] {
                const auto frames = session.audio_frames();
                samples = 0;
                for (const auto& b : frames) {
                    samples += b.size();
                }
                return samples > 0;
            },
            std::chrono::seconds(5));
        const auto first = Clock::now();
        session.stop_recording();
        if (!kept) {
            f.failed++;
            continue;
        }
        // The recording reaches back from the first block's arrival by the
        // length of what it holds.
        const double held_ms = 1000.0 * static_cast<double>(samples) / session.sample_rate();
        const double starts_after_press = ms(first - pressed) - held_ms;
        f.press_to_block.push_back(ms(first - pressed));
        f.lost.push_back(std::max(0.0, starts_after_press));
        f.reaches_back.push_back(std::max(0.0, -starts_after_press));
    }
    session.stop_audio_stream();
    return f;
}

// A sound server of its own with nothing but the microphone (a null sink's
// monitor), as on a desktop at rest; the tests' server keeps its sinks
// running with 20 ms loopbacks, which wake every client of it far more often.
class QuietSoundServer final {
  public:
    QuietSoundServer() {
        dir_ = fs::path("/tmp") / ("tqa." + std::to_string(getpid()));
        fs::create_directories(dir_);
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::replace);
        std::ofstream(dir_ / "default.pa")
            << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << dir_.string()
            << "/native\n"
               "load-module module-null-sink sink_name=micsink rate=16000 channels=1\n"
               "set-default-source micsink.monitor\n";
        const std::string command = "HOME=" + dir_.string() + " XDG_RUNTIME_DIR=" + dir_.string() +
                                    " pulseaudio -n -F " + dir_.string() +
                                    "/default.pa --daemonize=no --exit-idle-time=-1 "
                                    "--use-pid-file=no --realtime=no --high-priority=no "
                                    "--log-target=file:" +
                                    dir_.string() + "/pulse.log >/dev/null 2>&1 & echo $!";
        FILE* p = popen(command.c_str(), "r");
        if (p != nullptr) {
            if (std::fscanf(p, "%d", &pid_) != 1) {
                pid_ = 0;
            }
            pclose(p);
        }
        address_ = "unix:" + dir_.string() + "/native";
        const std::string probe = "PULSE_SERVER=" + address_ + " pactl info >/dev/null 2>&1";
        for (int i = 0; i < 100 && !ready_; ++i) {
            ready_ = std::system(probe.c_str()) == 0;
            if (!ready_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
    }
    ~QuietSoundServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
        }
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    QuietSoundServer(const QuietSoundServer&) = delete;
    QuietSoundServer& operator=(const QuietSoundServer&) = delete;

    bool ready() const { return ready_; }
    const std::string& address() const { return address_; }

  private:
    fs::path dir_;
    int pid_ = 0;
    bool ready_ = false;
    std::string address_;
};

void run_table(const char* title) {
    std::printf("\n%s\n", title);
    std::printf("%-38s %10s %16s %16s %12s %14s\n", "microphone setting", "idle wk/s",
                "press->block ms", "(p95)", "lost ms p95", "reaches back");
    std::vector<IdleFigures> idle;
    for (const Mode& m : kModes) {
        const IdleFigures w = idle_wakeups(m.setting);
        const PressFigures p = presses(m.setting);
        std::printf("%-38s %10.0f %16.1f %16.1f %12.1f %11.0f ms%s\n", m.label, w.per_second,
                    percentile(p.press_to_block, 0.5), percentile(p.press_to_block, 0.95),
                    percentile(p.lost, 0.95), percentile(p.reaches_back, 0.5),
                    p.failed > 0 ? "  (some presses kept nothing)" : "");
        idle.push_back(w);
    }
    std::printf("idle wake-ups/s by thread (the target for the whole process: <= 150)\n");
    for (std::size_t i = 0; i < idle.size(); ++i) {
        std::printf("  %s:", kModes[i].label);
        for (const auto& [rate, name] : idle[i].top) {
            std::printf("  %s %.0f", name.c_str(), rate);
        }
        std::printf("\n");
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (std::getenv("DISPLAY") == nullptr) {
        std::fprintf(stderr, "needs an X server and a microphone (bench/e2e/run.sh)\n");
        return 1;
    }
    run_table("On the tests' sound server (sinks kept running by 20 ms loopbacks):");
    QuietSoundServer quiet;
    if (!quiet.ready()) {
        std::printf("\n(no quiet sound server: pulseaudio did not start)\n");
        return 0;
    }
    // Both the app and this process's PortAudio find the server through it.
    setenv("PULSE_SERVER", quiet.address().c_str(), 1);
    run_table("On a quiet sound server (nothing but the microphone):");
    std::printf(
        "(there the microphone is a null sink at rest, which makes a new stream wait "
        "up to 2 s for its first block)\n");
    return 0;
}
