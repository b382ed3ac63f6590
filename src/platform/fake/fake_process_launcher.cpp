/*
 * Keeps one Child record per accepted start, shared between the launcher's list and the handle the
 * caller gets. The handle works on the record's atomic flags without the mutex, which guards the
 * list, the hook and the failure text. A change made through either side is therefore seen by the
 * other.
 */
#include "platform/fake/fake_process_launcher.h"

#include <stdexcept>

namespace tavaro::platform {
namespace {

class FakeChildProcess final : public ChildProcess {
  public:
    explicit FakeChildProcess(std::shared_ptr<FakeProcessLauncher::Child> child, long id)
        : child_(std::move(child)), id_(id) {}
    ~FakeChildProcess() override { terminate(0); }
    FakeChildProcess(const FakeChildProcess&) = delete;
    FakeChildProcess& operator=(const FakeChildProcess&) = delete;

    bool running() override { return child_->running.load(); }
    void terminate(int /*grace_ms*/) noexcept override {
        // Only the call that finds the child running sets terminated, so a child ended by
        // end_latest_child() keeps it false even when its handle is destroyed.
        if (child_->running.exchange(false)) {
            child_->terminated = true;
        }
    }
    long id() const noexcept override { return id_; }

  private:
    std::shared_ptr<FakeProcessLauncher::Child> child_;
    long id_;
};

}  // namespace

std::unique_ptr<ChildProcess> FakeProcessLauncher::start(const ChildProcessSpec& spec) {
    std::function<void(const ChildProcessSpec&)> on_start;
    std::shared_ptr<Child> child;
    long id = 0;
    {
        std::lock_guard lock(mutex_);
        // Refused before anything is recorded, so starts() does not count it.
        if (!start_failure_.empty()) {
            throw std::runtime_error(start_failure_);
        }
        child = std::make_shared<Child>();
        child->spec = spec;
        children_.push_back(child);
        // Ids begin at 1: the first child has id 1 but is child(0).
        id = static_cast<long>(children_.size());
        on_start = on_start_;
    }
    // A copy, called after the lock is released: the hook may use this launcher, whose mutex is
    // not recursive.
    if (on_start) {
        on_start(spec);
    }
    return std::make_unique<FakeChildProcess>(child, id);
}

void FakeProcessLauncher::set_on_start(std::function<void(const ChildProcessSpec&)> on_start) {
    std::lock_guard lock(mutex_);
    on_start_ = std::move(on_start);
}

void FakeProcessLauncher::set_start_failure(std::string why) {
    std::lock_guard lock(mutex_);
    start_failure_ = std::move(why);
}

int FakeProcessLauncher::starts() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(children_.size());
}

std::shared_ptr<FakeProcessLauncher::Child> FakeProcessLauncher::child(int n) const {
    std::lock_guard lock(mutex_);
    // A negative n converts to a huge index, so it throws std::out_of_range like one past the end.
    return children_.at(static_cast<std::size_t>(n));
}

void FakeProcessLauncher::end_latest_child() {
    std::lock_guard lock(mutex_);
    if (!children_.empty()) {
        children_.back()->running = false;
    }
}

}  // namespace tavaro::platform
