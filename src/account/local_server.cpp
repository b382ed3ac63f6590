/*
 * Runs a companion server as a child process on loopback and follows it from launch to exit.
 * start() creates one thread, which probes the address, launches the child when nothing answers,
 * waits for its health and then watches it until it dies for good or stop() is called. mutex_
 * guards state_, stop_requested_ and thread_. changed_ signals both state changes and the stop
 * request, so outside waiters and the thread's own sleeps share it. A stop is final: start() does
 * nothing after it.
 */
#include "account/local_server.h"

#include <exception>
#include <system_error>

#include "core/diagnostic_log.h"
#include "net/http_client.h"

namespace tavaro::account {
namespace {

// Asked of the server before it is ended by force at the app's quit.
constexpr int kQuitGraceMs = 2000;

// A value made only of slashes ends up empty, which local_server_address() treats as the built-in
// default.
std::string without_trailing_slashes(std::string url) {
    while (!url.empty() && url.back() == '/') {
        url.pop_back();
    }
    return url;
}

}  // namespace

std::optional<std::string> local_server_address(const std::string& configured_server) {
    const std::string url = without_trailing_slashes(configured_server);
    if (url.empty()) {
        return std::string("127.0.0.1:8787");
    }
    for (const std::string_view host : {"http://127.0.0.1:", "http://localhost:"}) {
        if (url.rfind(host, 0) != 0) {
            continue;
        }
        const std::string port = url.substr(host.size());
        // Five digits at most keep std::stoi from overflowing, and the digit test rejects signs
        // and spaces it would accept. 0 and 99999 pass here and fail the range check below.
        if (port.empty() || port.size() > 5 ||
            port.find_first_not_of("0123456789") != std::string::npos) {
            return std::nullopt;
        }
        const int number = std::stoi(port);
        if (number < 1 || number > 65535) {
            return std::nullopt;
        }
        return "127.0.0.1:" + port;
    }
    return std::nullopt;
}

LocalServer::LocalServer(platform::ProcessLauncher& launcher, LocalServerOptions options,
                         Listener listener)
    : launcher_(launcher), options_(std::move(options)), listener_(std::move(listener)) {}

LocalServer::~LocalServer() {
    stop();
}

void LocalServer::start() {
    // Any thread: the wizard's worker may ask for it while the UI thread
    // quits.
    std::lock_guard lock(mutex_);
    // stop() before start() leaves the state idle, so the stop flag has to be tested as well;
    // otherwise a thread could begin after stop() had already looked for one to join.
    if (state_ != State::idle || stop_requested_) {
        return;
    }
    state_ = State::starting;
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error& e) {
        log(std::string("Local server: no thread to start it on: ") + e.what());
        // Assigned directly because set_state() locks mutex_, which this function already holds.
        // The listener is therefore not told of this failure; waiters are.
        state_ = State::failed;
        changed_.notify_all();
    }
}

void LocalServer::stop() noexcept {
    std::thread running;
    {
        std::lock_guard lock(mutex_);
        stop_requested_ = true;
        // Moved out under the lock but joined outside it, since the thread needs mutex_ in pause()
        // and set_state() before it can end. A later call finds nothing to join. The listener must
        // not call stop(), as the thread would then join itself.
        running = std::move(thread_);
    }
    changed_.notify_all();
    if (running.joinable()) {
        running.join();
    }
}

LocalServer::State LocalServer::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

bool LocalServer::wait_until_ready(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // Idle and starting do not end the wait, so a call made before start() can still see the
    // server come up, or else returns false at the time-out.
    changed_.wait_for(lock, timeout, [this] {
        return state_ == State::ready || state_ == State::external || state_ == State::failed ||
               state_ == State::stopped;
    });
    return state_ == State::ready || state_ == State::external;
}

void LocalServer::set_state(State state, const std::string& notice) {
    if (!notice.empty()) {
        log("Local server: " + notice);
    }
    // Told before the state changes, so whoever waits for the state finds
    // the notice delivered.
    if (listener_) {
        try {
            listener_(state, notice);
        } catch (const std::exception& e) {
            log(std::string("Local server listener failed: ") + e.what());
        }
    }
    {
        std::lock_guard lock(mutex_);
        state_ = state;
    }
    changed_.notify_all();
}

bool LocalServer::pause(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    // The predicate looks at the stop flag alone, so a notification for a state change does not
    // cut the sleep short. A zero duration just asks whether a stop was requested.
    return !changed_.wait_for(lock, duration, [this] { return stop_requested_; });
}

LocalServer::Probe LocalServer::probe(const char* path) const {
    try {
        const auto response =
            net::send(net::HttpRequest::get(base_url() + path, options_.probe_timeout));
        return response.ok() ? Probe::healthy : Probe::other;
    } catch (const std::exception&) {
        return Probe::nothing;
    }
}

bool LocalServer::launch(std::unique_ptr<platform::ChildProcess>& child) {
    std::error_code ec;
    std::filesystem::create_directories(options_.data_dir, ec);
    if (ec) {
        throw std::runtime_error("cannot create " + options_.data_dir.string() + ": " +
                                 ec.message());
    }
    // The folder holds the accounts and the server's secret.
    std::filesystem::permissions(options_.data_dir, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ec);
    platform::ChildProcessSpec spec{
        .program = options_.program,
        .arguments = {"--listen", options_.address, "--data", options_.data_dir.string()},
        .environment = {{"TAVARO_ANON_KEY", options_.anon_key}},
        .log_file = log_file(),
    };
    child = launcher_.start(spec);
    log("Local server: started " + options_.program.string() + " (process " +
        std::to_string(child->id()) + ") at " + base_url());
    const auto deadline = std::chrono::steady_clock::now() + options_.start_timeout;
    // The deadline is tested between rounds only. With the defaults, a last round begun just
    // before 30 s can add a probe of up to 1 s and a pause of 100 ms.
    while (std::chrono::steady_clock::now() < deadline) {
        if (probe("/health") == Probe::healthy) {
            return true;
        }
        if (!child->running()) {
            return false;
        }
        // On a stop the child is still running here. run() then meets the stop request at its
        // zero-length pause and returns, which destroys the child object.
        if (!pause(options_.poll_interval)) {
            return false;
        }
    }
    log("Local server: no answer from /health in time; ending it");
    child->terminate(0);
    return false;
}

void LocalServer::run() {
    // The child lives in this frame: it is tied to this thread, and ends
    // with it.
    std::unique_ptr<platform::ChildProcess> child;
    try {
        // Whatever holds the port, ours could not listen there. Asked of
        // /capabilities: a running app's /health pings are its keep-alive.
        if (const Probe found = probe("/capabilities"); found != Probe::nothing) {
            log("Local server: " +
                std::string(found == Probe::healthy ? "a server already answers at "
                                                    : "another program answers at ") +
                base_url() + "; not starting ours");
            set_state(State::external);
            return;
        }
        // One restart covers the thread's whole life, whether it is spent on a failed start or a
        // later death. If the first launch fails and the second works, ready comes without a
        // notice, and the next death is reported as failed.
        int restarts_left = 1;
        bool restarted = false;
        bool up = launch(child);
        for (;;) {
            if (up) {
                set_state(State::ready, restarted
                                            ? "Tavaro's local server stopped and was started again."
                                            : std::string());
                while (child->running()) {
                    if (!pause(options_.watch_interval)) {
                        child->terminate(kQuitGraceMs);
                        set_state(State::stopped);
                        return;
                    }
                }
            }
            if (!pause(std::chrono::milliseconds(0))) {
                set_state(State::stopped);
                return;
            }
            if (restarts_left == 0) {
                set_state(
                    State::failed,
                    up ? "Tavaro's local server stopped again. Its log is " + log_file().string()
                       : "Tavaro's local server did not start. Its log is " + log_file().string());
                return;
            }
            --restarts_left;
            restarted = up;
            log(up ? "Local server: it stopped; starting it again"
                   : "Local server: it did not start; trying once more");
            // Leaving ready before the relaunch makes wait_until_ready() wait for the new child
            // instead of reporting the dead one as answering.
            set_state(State::starting);
            up = launch(child);
        }
    } catch (const std::exception& e) {
        // The child is still null when the first launch threw before starting it.
        if (child) {
            child->terminate(0);
        }
        set_state(State::failed,
                  std::string("Tavaro could not start its local server: ") + e.what());
    }
}

}  // namespace tavaro::account
