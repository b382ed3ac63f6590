#pragma once

#include <httplib.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavaro::test {

// The real tavaro-server binary as a child process on an ephemeral loopback
// port, with its standard error captured to a file for the assertions on the
// request log. Stopped with SIGTERM when the object goes away.
class ServerProcess final {
  public:
    // `args` come after "--listen 127.0.0.1:0"; `env` entries are NAME=VALUE
    // added to a clean environment. Throws when the server does not come up.
    explicit ServerProcess(const std::vector<std::string>& args,
                           const std::vector<std::string>& env = {});
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    httplib::Client client() const;
    // Everything the server wrote to standard error so far.
    std::string log() const;
    // Waits (up to 10 s) until the log holds `text`: the server writes a
    // request's line just after sending its answer.
    bool wait_for_log(const std::string& text) const;
    // Stops the server and returns its exit status.
    int stop();
    // The most memory the server has held so far (VmHWM), in KiB; -1 when
    // it cannot be read.
    long peak_memory_kib() const;

  private:
    int pid_ = -1;
    int port_ = 0;
    std::string log_path_;
};

struct CommandResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs tavaro-server with `args` (an administration command) and `input` on
// its standard input; `env` entries (NAME=VALUE) join its clean environment.
CommandResult run_server_command(const std::vector<std::string>& args,
                                 const std::string& input = "",
                                 const std::vector<std::string>& env = {});

std::string describe(const httplib::Result& res);

// What gives a server the real smallest Whisper model, which ctest's
// whisper_model fixture pulls once into the tests' model cache.
inline constexpr const char* kTestSpeechModel = "openai/whisper-tiny";
std::vector<std::string> whisper_model_args();

}  // namespace tavaro::test
