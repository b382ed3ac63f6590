#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tavaro::platform {

// A program to start as a child of the app: its arguments (without the
// program itself), variables added to the app's own environment, and the
// file that receives its standard output and error (appended, created
// user-only when missing).
struct ChildProcessSpec {
    std::filesystem::path program;
    std::vector<std::string> arguments;
    std::vector<std::pair<std::string, std::string>> environment;
    std::filesystem::path log_file;
};

// A running child. It is tied to the app's life: the system ends it when
// the app ends for any reason, a crash included, and destroying the handle
// ends it too.
class ChildProcess {
  public:
    virtual ~ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // False once the child has exited (it is reaped then).
    virtual bool running() = 0;
    // Asks the child to end, waits up to `grace_ms` for it, then ends it
    // by force and waits for it. Does nothing when it has exited already.
    virtual void terminate(int grace_ms) noexcept = 0;
    // The system's process id, for logs and tests.
    virtual long id() const noexcept = 0;

  protected:
    ChildProcess() = default;
};

class ProcessLauncher {
  public:
    virtual ~ProcessLauncher() = default;
    ProcessLauncher(const ProcessLauncher&) = delete;
    ProcessLauncher& operator=(const ProcessLauncher&) = delete;

    // Starts the program. Throws std::runtime_error saying what failed when
    // it cannot be started (a missing program, an unwritable log file).
    virtual std::unique_ptr<ChildProcess> start(const ChildProcessSpec& spec) = 0;

  protected:
    ProcessLauncher() = default;
};

// The system's launcher.
std::unique_ptr<ProcessLauncher> create_process_launcher();

}  // namespace tavaro::platform
