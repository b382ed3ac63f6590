#pragma once

#include <atomic>
#include <memory>

namespace tavaro {

// One dictation's cancel. Copies share the one flag, so the recording, its
// run in the pipeline and whoever cancels it all see the same state, while a
// later dictation gets a token of its own and can neither be cancelled nor
// revived by this one. Any thread.
class CancelToken final {
  public:
    CancelToken() = default;

    void cancel() const noexcept { flag_->store(true); }
    bool cancelled() const noexcept { return flag_->load(); }

  private:
    std::shared_ptr<std::atomic<bool>> flag_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace tavaro
