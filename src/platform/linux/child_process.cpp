#include "platform/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tavaro::platform {
namespace {

std::string errno_text(int error) {
    return std::strerror(error);
}

// The child in its own process group, so ending the group also ends
// whatever it starts itself.
class LinuxChildProcess final : public ChildProcess {
  public:
    explicit LinuxChildProcess(pid_t pid) : pid_(pid) {}
    ~LinuxChildProcess() override { terminate(2000); }
    LinuxChildProcess(const LinuxChildProcess&) = delete;
    LinuxChildProcess& operator=(const LinuxChildProcess&) = delete;

    bool running() override {
        if (exited_) {
            return false;
        }
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_ || (r < 0 && errno == ECHILD)) {
            exited_ = true;
        }
        return !exited_;
    }

    void terminate(int grace_ms) noexcept override {
        if (!running()) {
            return;
        }
        ::kill(-pid_, SIGTERM);
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(grace_ms);
        while (std::chrono::steady_clock::now() < deadline) {
            if (!running()) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (running()) {
            ::kill(-pid_, SIGKILL);
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            exited_ = true;
        }
        // Whatever the child left in its group goes with it.
        ::kill(-pid_, SIGKILL);
    }

    long id() const noexcept override { return static_cast<long>(pid_); }

  private:
    pid_t pid_;
    bool exited_ = false;
};

class LinuxProcessLauncher final : public ProcessLauncher {
  public:
    std::unique_ptr<ChildProcess> start(const ChildProcessSpec& spec) override;
};

std::unique_ptr<ChildProcess> LinuxProcessLauncher::start(const ChildProcessSpec& spec) {
    // Everything the child needs is made before the fork: between fork and
    // exec only async-signal-safe calls are allowed in a threaded program.
    const std::string program = spec.program.string();
    if (::access(program.c_str(), X_OK) != 0) {
        throw std::runtime_error("cannot run " + program + ": " + errno_text(errno));
    }
    std::vector<std::string> args_text{program};
    args_text.insert(args_text.end(), spec.arguments.begin(), spec.arguments.end());
    std::vector<char*> argv;
    for (auto& a : args_text) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    std::vector<std::string> env_text;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const std::string_view entry(*e);
        bool replaced = false;
        for (const auto& [name, value] : spec.environment) {
            if (entry.size() > name.size() && entry.substr(0, name.size()) == name &&
                entry[name.size()] == '=') {
                replaced = true;
            }
        }
        if (!replaced) {
            env_text.emplace_back(entry);
        }
    }
    for (const auto& [name, value] : spec.environment) {
        env_text.push_back(name + "=" + value);
    }
    std::vector<char*> envp;
    for (auto& e : env_text) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);

    const std::string log_path = spec.log_file.string();
    const int log_fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (log_fd < 0) {
        throw std::runtime_error("cannot open " + log_path + ": " + errno_text(errno));
    }
    const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_fd < 0) {
        const int error = errno;
        ::close(log_fd);
        throw std::runtime_error("cannot open /dev/null: " + errno_text(error));
    }
    const pid_t parent = ::getpid();

    const pid_t pid = ::fork();
    if (pid < 0) {
        const int error = errno;
        ::close(log_fd);
        ::close(null_fd);
        throw std::runtime_error("cannot start " + program + ": " + errno_text(error));
    }
    if (pid == 0) {
        // The signal comes when the thread that forked ends, which the
        // caller keeps alive as long as the child should run; a crash of
        // the app ends that thread too.
        if (::setpgid(0, 0) != 0 || ::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 ||
            ::getppid() != parent) {
            ::_exit(127);
        }
        if (::dup2(null_fd, STDIN_FILENO) < 0 || ::dup2(log_fd, STDOUT_FILENO) < 0 ||
            ::dup2(log_fd, STDERR_FILENO) < 0) {
            ::_exit(127);
        }
        // The app's other descriptors (its X connection, its sockets) are
        // not the server's business.
        for (int fd = STDERR_FILENO + 1; fd < 1024; ++fd) {
            ::close(fd);
        }
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(log_fd);
    ::close(null_fd);
    // Also from this side, so a kill of the group cannot race the child's
    // own setpgid.
    ::setpgid(pid, pid);
    return std::make_unique<LinuxChildProcess>(pid);
}

}  // namespace

std::unique_ptr<ProcessLauncher> create_process_launcher() {
    return std::make_unique<LinuxProcessLauncher>();
}

}  // namespace tavaro::platform
