#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/child_process.h"

namespace tavaro::account {

// The loopback address ("127.0.0.1:8787") of the companion server that the
// app starts itself for this TAVARO_SERVER value (empty: the built-in
// default), or nothing when the configured server is another one.
std::optional<std::string> local_server_address(const std::string& configured_server);

struct LocalServerOptions {
    std::filesystem::path program;  // tavaro-server, beside the app
    std::filesystem::path data_dir;
    std::string address = "127.0.0.1:8787";
    std::string anon_key;  // passed to the server, never logged
    std::chrono::milliseconds start_timeout{30000};
    std::chrono::milliseconds poll_interval{100};
    std::chrono::milliseconds watch_interval{500};
    // How long one /health may take before the address counts as silent.
    std::chrono::milliseconds probe_timeout{1000};
};

// The companion server the app brings with it: started on loopback when
// nothing answers there, watched, started again once when it dies, and
// ended with the app. The work runs on a thread of its own, which is also
// the thread the child is tied to.
class LocalServer final {
  public:
    enum class State {
        idle,      // start() not called yet
        starting,  // checking for a running server, or waiting for ours
        ready,     // ours answers
        external,  // something else answered first; nothing of ours runs
        failed,    // ours could not start, or died twice
        stopped,
    };
    // Runs on the server's own thread with every change of state; `notice`
    // is a sentence for the user, empty when there is nothing to say.
    using Listener = std::function<void(State state, const std::string& notice)>;

    LocalServer(platform::ProcessLauncher& launcher, LocalServerOptions options, Listener listener);
    // Ends the server and its thread.
    ~LocalServer();
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;

    // Returns at once. Call once.
    void start();
    // Ends our server (if one runs) and the thread; waits for both.
    void stop() noexcept;

    State state() const;
    // Waits until a server answers (ours or another) or ours has failed;
    // true when one answers. Never call it on the UI thread.
    bool wait_until_ready(std::chrono::milliseconds timeout);
    // The folder of the server's data and of server.log.
    const std::filesystem::path& data_dir() const { return options_.data_dir; }
    std::filesystem::path log_file() const { return options_.data_dir / "server.log"; }
    std::string base_url() const { return "http://" + options_.address; }

  private:
    void run();
    // Starts the child and waits for its /health; false when it died or
    // did not answer in time (the child is gone then).
    bool launch(std::unique_ptr<platform::ChildProcess>& child);
    enum class Probe { nothing, healthy, other };
    Probe probe(const char* path) const;
    void set_state(State state, const std::string& notice = {});
    // Sleeps for `duration` unless stop() comes first; false on stop.
    bool pause(std::chrono::milliseconds duration);

    platform::ProcessLauncher& launcher_;
    LocalServerOptions options_;
    Listener listener_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    State state_ = State::idle;
    bool stop_requested_ = false;
    std::thread thread_;
};

}  // namespace tavaro::account
