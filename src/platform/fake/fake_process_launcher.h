#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/child_process.h"

namespace tavaro::platform {

// A launcher for tests: starts nothing, records each spec, and lets the
// test end a child or refuse a start. Safe from any thread.
class FakeProcessLauncher final : public ProcessLauncher {
  public:
    struct Child {
        ChildProcessSpec spec;
        std::atomic<bool> running{true};
        std::atomic<bool> terminated{false};
    };

    std::unique_ptr<ChildProcess> start(const ChildProcessSpec& spec) override;

    // Runs inside start(), after the child counts as running: a test may
    // bring up what the real program would (a server that answers).
    void set_on_start(std::function<void(const ChildProcessSpec&)> on_start);
    // The next starts throw with this text (empty: they succeed again).
    void set_start_failure(std::string why);

    int starts() const;
    // The n-th child started (0 first), kept after its handle is gone.
    std::shared_ptr<Child> child(int n) const;
    // As if the latest child had crashed.
    void end_latest_child();

  private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Child>> children_;
    std::function<void(const ChildProcessSpec&)> on_start_;
    std::string start_failure_;
};

}  // namespace tavaro::platform
