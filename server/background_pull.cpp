/*
 * Runs one model pull on a worker thread and logs its steps. The constructor starts run(), which
 * has the store ensure the model and then calls on_ready, or on_failure with the reason.
 * Cancelling goes through the store's progress object, so the store must outlive this one.
 */
#include "server/background_pull.h"

#include <algorithm>
#include <utility>

#include "server/request_log.h"

namespace tavaro::server {

BackgroundPull::BackgroundPull(ModelStore& store, std::string name, PullOptions options,
                               Ready on_ready, Failed on_failure)
    : store_(store) {
    // The name, options and callbacks move into the closure, which the thread owns, so the
    // references run() receives stay valid until it ends.
    thread_ = std::thread(
        [this, name = std::move(name), options = std::move(options), on_ready = std::move(on_ready),
         on_failure = std::move(on_failure)] { run(name, options, on_ready, on_failure); });
}

BackgroundPull::~BackgroundPull() {
    stop();
}

void BackgroundPull::stop() {
    // Makes a second call harmless, such as the destructor's after an explicit stop(). Cancelling
    // must come before the join, which would otherwise wait for the whole download. A callback
    // must not call this, as the thread would join itself.
    if (thread_.joinable()) {
        store_.progress().cancel();
        thread_.join();
    }
}

void BackgroundPull::run(const std::string& name, const PullOptions& options, const Ready& on_ready,
                         const Failed& on_failure) {
    try {
        // Stays quiet only when the model is installed, conversion is on and the wanted weights
        // are already among its files.
        if (const auto installed = store_.find_installed(name);
            !installed || !options.convert ||
            std::find(installed->gguf_weights.begin(), installed->gguf_weights.end(),
                      options.weights) == installed->gguf_weights.end()) {
            log_line("speech model " + name + ": pulling from " + store_.hub().endpoint);
        }
        // A line per step for the log; GET /models has the bytes.
        std::string last_step;
        store_.progress().set_listener([&last_step](const DownloadSnapshot& s) {
            if (s.state != DownloadState::downloading && s.state != DownloadState::converting) {
                return;
            }
            const std::string step = std::string(state_name(s.state)) + " " + s.file;
            // Repeated snapshots of one file give the same step, so a line is logged only when the
            // state or file changes.
            if (step != last_step && !s.file.empty()) {
                last_step = step;
                log_line("speech model " + s.model + ": " + step +
                         (s.state == DownloadState::downloading
                              ? " (" + describe_bytes(s.file_bytes_total) + ")"
                              : std::string()));
            }
        });
        const PullResult r = store_.ensure(name, options);
        store_.progress().set_listener({});
        log_line("speech model " + r.summary);
        if (on_ready) {
            on_ready(r.model);
        }
    } catch (const std::exception& e) {
        store_.progress().set_listener({});
        log_line("speech model " + name + " not available: " + e.what());
        if (on_failure) {
            // An exception leaving the thread's function would end the whole process, so one
            // thrown by the callback stops here.
            try {
                on_failure(e.what());
            } catch (const std::exception& f) {
                log_line("speech model " + name + ": " + f.what());
            }
        }
    }
}

}  // namespace tavaro::server
