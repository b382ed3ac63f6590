#pragma once

#include <functional>
#include <string>
#include <thread>

#include "server/model_store.h"

namespace tavaro::server {

// The start-up pull: fetches a model on its own thread while the server
// already answers, so that GET /models shows the download and the other
// routes need not wait for it. Its steps and its failure go to the server's
// log; nothing leaves the thread. Going away (a stopping server) cancels
// the download, which the next start resumes, and waits for the thread.
class BackgroundPull final {
  public:
    // Called on the pull's thread once the model is in place (the engine
    // loads it and calls ModelStore::set_active); what it throws is logged.
    using Ready = std::function<void(const StoredModel& model)>;
    // Called on the pull's thread with the reason when the model cannot be
    // had, or when `on_ready` threw.
    using Failed = std::function<void(const std::string& reason)>;

    BackgroundPull(ModelStore& store, std::string name, PullOptions options, Ready on_ready,
                   Failed on_failure = {});
    ~BackgroundPull();
    BackgroundPull(const BackgroundPull&) = delete;
    BackgroundPull& operator=(const BackgroundPull&) = delete;

    // Cancels a download in progress and waits for the thread.
    void stop();

  private:
    void run(const std::string& name, const PullOptions& options, const Ready& on_ready,
             const Failed& on_failure);

    ModelStore& store_;
    std::thread thread_;
};

}  // namespace tavaro::server
