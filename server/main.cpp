#include <pthread.h>
#include <signal.h>
#include <sodium.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <thread>

#include "server/admin_commands.h"
#include "server/http_server.h"
#include "server/request_log.h"
#include "server/server_options.h"

using namespace tavaro::server;

namespace {

int serve(const ServerOptions& options) {
    // SIGINT and SIGTERM are taken by one thread with sigwait, so that the
    // server stops cleanly (destructors, database closed) instead of dying
    // inside a request.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    if (const int rc = pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr); rc != 0) {
        throw std::runtime_error(std::string("blocking the stop signals failed: ") +
                                 std::strerror(rc));
    }
    signal(SIGPIPE, SIG_IGN);

    auto ctx = make_context(options);
    HttpServer http(*ctx);
    const int port = http.bind();
    // Scripts and tests read this line to learn the port.
    std::printf("tavaro-server listening on http://%s:%d\n", options.listen_host.c_str(), port);
    std::fflush(stdout);
    log_line("data folder " + options.data_dir.string());

    std::thread waiter([&http, stop_signals] {
        int sig = 0;
        sigwait(&stop_signals, &sig);
        http.stop();
    });
    const bool ok = http.run();
    // Wake the waiter if serving ended on its own.
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
    log_line("stopped");
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // The data folder holds password hashes and the signing secret: nothing
    // the server creates is for other users.
    umask(077);
    // Before any thread asks libsodium for random bytes or a password hash.
    if (sodium_init() < 0) {
        std::cerr << "tavaro-server: libsodium could not be initialised\n";
        return 1;
    }
    Invocation inv;
    try {
        inv = parse_invocation(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const UsageError& e) {
        std::cerr << "tavaro-server: " << e.what() << "\n\n" << kUsage;
        return 2;
    }
    switch (inv.kind) {
        case Invocation::Kind::help:
            std::cout << kUsage;
            return 0;
        case Invocation::Kind::version:
            std::cout << "tavaro-server " << TAVARO_VERSION << "\n";
            return 0;
        case Invocation::Kind::serve:
            try {
                return serve(inv.options);
            } catch (const std::exception& e) {
                std::cerr << "tavaro-server: " << e.what() << "\n";
                return 1;
            }
        default:
            return run_admin_command(inv, std::cin, std::cout, std::cerr);
    }
}
