#include "app/local_server_link.h"

#include "core/app_config.h"
#include "core/diagnostic_log.h"
#include "core/ui_dispatcher.h"
#include "platform/local_folders.h"

namespace tavaro {
namespace {

// Long enough for a first start on a slow machine, which creates the
// server's database and secret.
constexpr auto kReadyWait = std::chrono::seconds(45);

}  // namespace

std::unique_ptr<LocalServerLink> LocalServerLink::create(const AppConfig& config,
                                                         const std::string& anon_key,
                                                         UiDispatcher& dispatcher) {
    const auto address = account::local_server_address(config.tavaro_server);
    if (!address) {
        return nullptr;
    }
    account::LocalServerOptions options;
    options.program = platform::executable_directory() / platform::local_server_program_name();
    options.data_dir = platform::local_server_data_directory();
    options.address = *address;
    options.anon_key = anon_key;
    if (options.data_dir.empty()) {
        log("Local server: no folder for its data (no home folder); not started");
        return nullptr;
    }
    return std::make_unique<LocalServerLink>(platform::create_process_launcher(),
                                             std::move(options), dispatcher);
}

LocalServerLink::LocalServerLink(std::unique_ptr<platform::ProcessLauncher> launcher,
                                 account::LocalServerOptions options, UiDispatcher& dispatcher)
    : launcher_(std::move(launcher)),
      dispatcher_(dispatcher),
      server_(std::make_unique<account::LocalServer>(
          *launcher_, std::move(options),
          [this](account::LocalServer::State state, const std::string& notice) {
              report(state, notice);
          })) {}

void LocalServerLink::report(account::LocalServer::State state, const std::string& notice) {
    const bool ready = state == account::LocalServer::State::ready ||
                       state == account::LocalServer::State::external;
    dispatcher_.post([this, ready, notice] {
        if (ready && hooks_.on_ready) {
            hooks_.on_ready();
        }
        if (!notice.empty() && hooks_.show_notice) {
            hooks_.show_notice(notice);
        }
    });
}

std::string LocalServerLink::wait_until_ready() const {
    if (server_->wait_until_ready(kReadyWait)) {
        return {};
    }
    return "Tavaro's local server is not running. Its log is " + server_->log_file().string();
}

}  // namespace tavaro
