#pragma once

#include <functional>
#include <memory>
#include <string>

#include "account/local_server.h"
#include "platform/child_process.h"

namespace tavaro {

struct AppConfig;
class UiDispatcher;

// The app's own companion server, for a configuration whose server is the
// local one: the system's launcher, the server beside the app's program and
// its per-user data folder. Its reports reach the UI thread.
class LocalServerLink final {
  public:
    struct Hooks {
        // UI thread: a server answers (ours, or one already running).
        std::function<void()> on_ready;
        // UI thread: a sentence for the user (restarted, failed).
        std::function<void(const std::string&)> show_notice;
    };

    // Null when the configured server is not the local one.
    static std::unique_ptr<LocalServerLink> create(const AppConfig& config,
                                                   const std::string& anon_key,
                                                   UiDispatcher& dispatcher);
    LocalServerLink(std::unique_ptr<platform::ProcessLauncher> launcher,
                    account::LocalServerOptions options, UiDispatcher& dispatcher);
    LocalServerLink(const LocalServerLink&) = delete;
    LocalServerLink& operator=(const LocalServerLink&) = delete;

    // Set before start().
    void set_hooks(Hooks hooks) { hooks_ = std::move(hooks); }
    // Returns at once; the server starts on its own thread.
    void start() { server_->start(); }
    // Ends our server, waiting for it. Any thread but the server's.
    void stop() noexcept { server_->stop(); }

    // Blocking, for workers: empty once a server answers, else what to tell
    // the user.
    std::string wait_until_ready() const;

    account::LocalServer& server() { return *server_; }

  private:
    void report(account::LocalServer::State state, const std::string& notice);

    std::unique_ptr<platform::ProcessLauncher> launcher_;
    UiDispatcher& dispatcher_;
    Hooks hooks_;
    std::unique_ptr<account::LocalServer> server_;
};

}  // namespace tavaro
