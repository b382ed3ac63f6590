/*
 * Starts the real tavaro-server binary for the tests, either as a running server or as one command
 * that is run to its end. Both ways go through the same spawn helper, which builds a small
 * environment and installs the given descriptors as the child's standard streams. A running server
 * counts as started once the constructor has read the port from its first output line; from then
 * on tests talk to it over HTTP and read its log back from a file. The stored process id turns
 * negative once the child is reaped, so a second stop does nothing.
 */
#include "server/server_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tavaro::test {

namespace {

// Closed ends become -1, so closing one early and again in the destructor never hits a descriptor
// number that was reused in between. Both ends are close-on-exec: the child keeps just the copies
// dup2 makes, and so cannot hold the far end of its own pipe open and keep end-of-file from
// arriving.
struct Pipe {
    int fd[2] = {-1, -1};
    Pipe() {
        if (::pipe2(fd, O_CLOEXEC) != 0) {
            throw std::runtime_error(std::string("pipe failed: ") + std::strerror(errno));
        }
    }
    ~Pipe() {
        close_read();
        close_write();
    }
    void close_read() {
        if (fd[0] >= 0) {
            ::close(fd[0]);
            fd[0] = -1;
        }
    }
    void close_write() {
        if (fd[1] >= 0) {
            ::close(fd[1]);
            fd[1] = -1;
        }
    }
};

std::vector<std::string> base_env(const std::vector<std::string>& extra_env) {
    std::vector<std::string> env;
    // A server without a speech model pulls one from the hub at its start:
    // a test's server stays offline unless the test names a hub itself.
    const bool names_hub = std::any_of(extra_env.begin(), extra_env.end(), [](const auto& e) {
        return e.rfind("HF_HUB_OFFLINE=", 0) == 0 || e.rfind("HF_ENDPOINT=", 0) == 0;
    });
    if (!names_hub) {
        env.emplace_back("HF_HUB_OFFLINE=1");
    }
    for (const char* name :
         {"PATH", "HOME", "ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "PGPASSFILE"}) {
        if (const char* v = std::getenv(name)) {
            env.push_back(std::string(name) + "=" + v);
        }
    }
    return env;
}

int spawn(const std::vector<std::string>& args, const std::vector<std::string>& extra_env,
          int stdin_fd, int stdout_fd, int stderr_fd) {
    std::vector<std::string> argv_s = {TAVARO_SERVER_BINARY};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<std::string> env_s = base_env(extra_env);
    env_s.insert(env_s.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> argv, envp;
    // The pointers refer into argv_s and env_s, so neither vector may change from here until
    // posix_spawn has returned.
    for (auto& a : argv_s) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    for (auto& e : env_s) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, stdin_fd, 0);
    posix_spawn_file_actions_adddup2(&fa, stdout_fd, 1);
    posix_spawn_file_actions_adddup2(&fa, stderr_fd, 2);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    // posix_spawn returns the error number itself, so the message is built from rc and not from
    // errno.
    if (rc != 0) {
        throw std::runtime_error(std::string("starting tavaro-server failed: ") +
                                 std::strerror(rc));
    }
    return pid;
}

int wait_status(int pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    // A death by signal N is reported as 128 + N, as shells do: SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string slurp(int fd) {
    std::string out;
    char buf[4096];
    for (;;) {
        // End-of-file comes only when every write end is closed, so the parent must close its own
        // copy before calling this.
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            return out;
        }
    }
}

}  // namespace

ServerProcess::ServerProcess(const std::vector<std::string>& args,
                             const std::vector<std::string>& env) {
    std::random_device rd;
    log_path_ = "/tmp/tavaro-server-test-" + std::to_string(rd()) + ".log";
    const int log_fd = ::open(log_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (log_fd < 0) {
        throw std::runtime_error("cannot create " + log_path_);
    }
    const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    Pipe out;
    // Port 0 lets the kernel pick a free port, so servers running side by side do not collide.
    std::vector<std::string> full = {"--listen", "127.0.0.1:0"};
    full.insert(full.end(), args.begin(), args.end());
    pid_ = spawn(full, env, null_fd, out.fd[1], log_fd);
    ::close(log_fd);
    ::close(null_fd);
    // With the parent's copy still open, the read below would block forever on a server that exits
    // without printing a line.
    out.close_write();

    // The first line names the bound port; EOF means the server gave up.
    std::string line;
    char c;
    while (::read(out.fd[0], &c, 1) == 1 && c != '\n') {
        line += c;
    }
    const auto colon = line.rfind(':');
    if (line.rfind("tavaro-server listening on", 0) != 0 || colon == std::string::npos) {
        // Reaping comes first, so that the log is complete when it goes into the exception; tests
        // search that text for the reason of a refusal.
        wait_status(pid_);
        pid_ = -1;
        throw std::runtime_error("tavaro-server did not start: " + log());
    }
    // The digits after the last colon are the port: a line ending in ":40123" gives 40123.
    port_ = std::stoi(line.substr(colon + 1));
}

ServerProcess::~ServerProcess() {
    stop();
    ::unlink(log_path_.c_str());
}

int ServerProcess::stop() {
    if (pid_ < 0) {
        return -1;
    }
    ::kill(pid_, SIGTERM);
    // A server that ignores the polite request (a signal lost at start-up,
    // under a sanitizer's signal handling) must not hang the suite.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    int status = 0;
    for (;;) {
        // WNOHANG returns 0 while the child still runs, which leads to the deadline check and a 10
        // ms sleep.
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            break;
        }
        if (done < 0 && errno != EINTR) {
            pid_ = -1;
            return -1;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            const int killed = wait_status(pid_);
            pid_ = -1;
            return killed;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The id is forgotten after reaping, because the system may give the same number to another
    // process.
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

long ServerProcess::peak_memory_kib() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            // Skips the six characters of "VmHWM:"; stol passes over the blanks and stops before
            // the unit.
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

httplib::Client ServerProcess::client() const {
    httplib::Client cli("127.0.0.1", port_);
    cli.set_read_timeout(std::chrono::seconds(60));
    return cli;
}

std::string ServerProcess::log() const {
    std::ifstream in(log_path_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool ServerProcess::wait_for_log(const std::string& text) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The whole file is read again on each round, and the text is looked for before the clock, so
    // text already present is found without waiting.
    while (log().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

CommandResult run_server_command(const std::vector<std::string>& args, const std::string& input,
                                 const std::vector<std::string>& env) {
    Pipe in, out, err;
    const int pid = spawn(args, env, in.fd[0], out.fd[1], err.fd[1]);
    in.close_read();
    out.close_write();
    err.close_write();
    if (!input.empty()) {
        // Small inputs fit the pipe buffer, so writing before reading is safe.
        if (::write(in.fd[1], input.data(), input.size()) < 0) {
            throw std::runtime_error("writing to tavaro-server failed");
        }
    }
    // Closing the write end gives the command end-of-file on its input, also when there was none
    // to send.
    in.close_write();
    CommandResult r;
    // Both outputs are drained at the same time. Read one after the other, a command that fills
    // the second pipe would block while this side waits for the first to end.
    std::thread err_reader([&] { r.err = slurp(err.fd[0]); });
    r.out = slurp(out.fd[0]);
    err_reader.join();
    r.status = wait_status(pid);
    return r;
}

std::vector<std::string> whisper_model_args() {
    return {"--models-dir", TAVARO_TEST_MODELS, "--speech-model", kTestSpeechModel};
}

std::string describe(const httplib::Result& res) {
    if (!res) {
        return "no response: " + httplib::to_string(res.error());
    }
    return "status " + std::to_string(res->status) + ", body " + res->body;
}

}  // namespace tavaro::test
