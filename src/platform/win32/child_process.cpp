/*
 * Starts a child process whose whole process tree ends with the app. The launcher builds a quoted
 * command line and an environment block, opens the log and NUL as the child's standard streams,
 * and creates the process suspended. It then puts the process into a kill-on-close job and only
 * after that lets it run. The job and process handles pass to the returned object, which ends the
 * child when destroyed. Until then local Handle objects own them, so a failed step closes what was
 * opened before its exception leaves.
 */
#include "platform/child_process.h"

#include <windows.h>

#include <cwctype>
#include <stdexcept>

namespace tavaro::platform {
namespace {

// Converts in two calls, the first to measure and the second to fill. The length is passed
// explicitly, so no terminator is counted: the two UTF-8 bytes of "é" give n = 1. Empty text
// returns early because MultiByteToWideChar fails on a length of zero.
std::wstring widen(const std::string& text) {
    if (text.empty()) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    if (n <= 0) {
        throw std::runtime_error("an argument is not valid UTF-8");
    }
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, out.data(), n);
    return out;
}

// Reads the calling thread's last error, so call it before any other Windows call that could
// overwrite that value.
std::string last_error_text(const char* what) {
    return std::string(what) + " failed with Windows error " + std::to_string(GetLastError());
}

// One argument as CommandLineToArgvW and the C runtime read it back:
// quoted, with the backslashes before a quote doubled.
void append_quoted(std::wstring& line, const std::wstring& argument) {
    line.push_back(L'"');
    // Counts backslashes not yet written, since how many are needed depends on the character after
    // the run.
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            // Twice the run plus one to escape the quote itself: a\"b is written as a\\\"b, with
            // three backslashes.
            line.append((backslashes * 2) + 1, L'\\');
        } else {
            line.append(backslashes, L'\\');
        }
        backslashes = 0;
        line.push_back(c);
    }
    line.append(backslashes * 2, L'\\');
    line.push_back(L'"');
}

// Tells whether a NAME=value entry sets `name`, ignoring case as Windows does: "Path=C:\bin"
// matches PATH, but "PATHEXT=.EXE" does not, as its fifth character is not '='. The size test
// comes first and keeps the index in range.
bool same_name(std::wstring_view entry, const std::wstring& name) {
    if (entry.size() <= name.size() || entry[name.size()] != L'=') {
        return false;
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (std::towupper(entry[i]) != std::towupper(name[i])) {
            return false;
        }
    }
    return true;
}

// The app's environment with the spec's variables set, as the
// double-terminated block CreateProcessW takes.
std::wstring environment_block(const ChildProcessSpec& spec) {
    // Converted before the system's block is fetched, so an exception from widen() cannot leave
    // that block unfreed.
    std::vector<std::pair<std::wstring, std::wstring>> added;
    for (const auto& [name, value] : spec.environment) {
        added.emplace_back(widen(name), widen(value));
    }
    std::wstring block;
    wchar_t* current = GetEnvironmentStringsW();
    if (current != nullptr) {
        for (const wchar_t* p = current; *p != L'\0';) {
            const std::wstring_view entry(p);
            bool replaced = false;
            for (const auto& [name, value] : added) {
                // Inherited entries that the spec sets are left out, so the child does not see
                // both the old and the new value.
                replaced = replaced || same_name(entry, name);
            }
            if (!replaced) {
                block.append(entry);
                block.push_back(L'\0');
            }
            // Steps over the entry and its terminator; the empty string after the last entry ends
            // the loop.
            p += entry.size() + 1;
        }
        FreeEnvironmentStringsW(current);
    }
    for (const auto& [name, value] : added) {
        block.append(name).append(L"=").append(value);
        block.push_back(L'\0');
    }
    block.push_back(L'\0');
    return block;
}

// Sole owner of a Windows handle. Both null and INVALID_HANDLE_VALUE mean "none", because
// CreateJobObjectW reports failure with the first and CreateFileW with the second.
class Handle final {
  public:
    explicit Handle(HANDLE h = nullptr) : h_(h) {}
    ~Handle() {
        if (h_ != nullptr && h_ != INVALID_HANDLE_VALUE) {
            CloseHandle(h_);
        }
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return h_; }
    bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
    HANDLE release() {
        HANDLE h = h_;
        h_ = nullptr;
        return h;
    }

  private:
    HANDLE h_;
};

// The child inside a job object that ends every process in it once its
// last handle closes: ours, which the system closes when the app ends,
// crash or not.
class Win32ChildProcess final : public ChildProcess {
  public:
    Win32ChildProcess(HANDLE job, HANDLE process, DWORD pid)
        : job_(job), process_(process), pid_(pid) {}
    // After this the members close in reverse order, the process first and then the job, which
    // ends any descendants still in it.
    ~Win32ChildProcess() override { terminate(2000); }
    Win32ChildProcess(const Win32ChildProcess&) = delete;
    Win32ChildProcess& operator=(const Win32ChildProcess&) = delete;

    // A wait of zero milliseconds only polls; a timeout means that the process has not exited.
    bool running() override { return WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT; }

    // A program without a console or a window has no polite way to be
    // asked to end; the server keeps its data consistent across a hard end.
    void terminate(int grace_ms) noexcept override {
        if (!running()) {
            return;
        }
        // Ends the processes the child started as well. The call does not wait for them, so the
        // next line gives the child up to grace_ms to be gone.
        TerminateJobObject(job_.get(), 1);
        WaitForSingleObject(process_.get(), static_cast<DWORD>(grace_ms));
    }

    long id() const noexcept override { return static_cast<long>(pid_); }

  private:
    Handle job_;
    Handle process_;
    DWORD pid_;
};

class Win32ProcessLauncher final : public ProcessLauncher {
  public:
    std::unique_ptr<ChildProcess> start(const ChildProcessSpec& spec) override;
};

std::unique_ptr<ChildProcess> Win32ProcessLauncher::start(const ChildProcessSpec& spec) {
    const std::wstring program = spec.program.wstring();
    // Kept in a modifiable string because CreateProcessW may write into the command line it is
    // given.
    std::wstring command_line;
    append_quoted(command_line, program);
    for (const auto& argument : spec.arguments) {
        command_line.push_back(L' ');
        append_quoted(command_line, widen(argument));
    }
    std::wstring environment = environment_block(spec);

    SECURITY_ATTRIBUTES inherit{};
    inherit.nLength = sizeof(inherit);
    inherit.bInheritHandle = TRUE;
    // Append access puts new output after that of earlier runs, and OPEN_ALWAYS keeps an existing
    // log. The handle must be inheritable for the child to write to it.
    Handle log(CreateFileW(spec.log_file.wstring().c_str(), FILE_APPEND_DATA,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!log.valid()) {
        throw std::runtime_error("cannot open " + spec.log_file.string() + ": " +
                                 last_error_text("CreateFileW"));
    }
    Handle input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!input.valid()) {
        throw std::runtime_error(last_error_text("opening NUL"));
    }

    // Created without inheritable attributes: a copy of this handle in the child would keep the
    // job open after the app has gone.
    Handle job(CreateJobObjectW(nullptr, nullptr));
    if (!job.valid()) {
        throw std::runtime_error(last_error_text("CreateJobObjectW"));
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                sizeof(limits)) == 0) {
        throw std::runtime_error(last_error_text("SetInformationJobObject"));
    }

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.get();
    startup.hStdOutput = log.get();
    startup.hStdError = log.get();
    PROCESS_INFORMATION info{};
    // Suspended until it is inside the job, so nothing it starts escapes.
    if (CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                       CREATE_SUSPENDED | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT,
                       environment.data(), nullptr, &startup, &info) == 0) {
        throw std::runtime_error("cannot start " + spec.program.string() + ": " +
                                 last_error_text("CreateProcessW"));
    }
    // Both handles are owned from here on, so each way out closes them.
    Handle process(info.hProcess);
    Handle thread(info.hThread);
    if (AssignProcessToJobObject(job.get(), process.get()) == 0) {
        // The text is built first, as TerminateProcess may change the last error. The process is
        // not in the job yet, so closing the job would leave it suspended; it has to be ended
        // directly.
        const std::string why = last_error_text("AssignProcessToJobObject");
        TerminateProcess(process.get(), 1);
        throw std::runtime_error(why);
    }
    if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
        const std::string why = last_error_text("ResumeThread");
        TerminateJobObject(job.get(), 1);
        throw std::runtime_error(why);
    }
    // Log, input and thread handles close on return; the child keeps its own inherited copies of
    // the first two.
    return std::make_unique<Win32ChildProcess>(job.release(), process.release(), info.dwProcessId);
}

}  // namespace

std::unique_ptr<ProcessLauncher> create_process_launcher() {
    return std::make_unique<Win32ProcessLauncher>();
}

}  // namespace tavaro::platform
