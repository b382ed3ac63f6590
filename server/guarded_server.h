#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "server/request_head.h"

namespace tavaro::server {

// How much of the server one client, or all of them, may hold.
struct ConnectionLimits {
    std::size_t max_connections = 512;  // stays clear of select()'s 1024 descriptors
    std::size_t max_per_address = 32;
    std::size_t workers = 64;
    // Pool threads serving one address at once; its further requests wait
    // their turn, so slow bodies from a few addresses leave the rest free.
    std::size_t workers_per_address = 8;
    // From the first byte of a request to the end of its headers, and to the
    // end of its body: a byte now and then no longer keeps a request alive.
    std::chrono::milliseconds header_deadline{10'000};
    std::chrono::milliseconds request_deadline{60'000};
    // A new connection before its first byte, and a kept-alive one between
    // requests.
    std::chrono::milliseconds idle_limit{5'000};
    std::chrono::milliseconds write_deadline{30'000};
    // After a refusal that leaves a body unread: how long the body that is
    // still arriving is read and thrown away before the connection is closed.
    std::chrono::milliseconds discard_limit{2'000};
    std::size_t max_requests_per_connection = 1000;
    std::size_t max_header_bytes = 16 * 1024;
};

// cpp-httplib's server with its connection handling replaced. The library
// gives every connection a pool thread for its whole life and resets its read
// time-out with every byte, so a few clients that drip headers or sit idle
// hold every thread. Here one thread waits on all connections between
// requests and collects each request's headers under a deadline; a pool
// thread is taken only once the headers are complete, for the body (under
// the request deadline), the handler and the answer.
class GuardedServer final : public httplib::Server {
  public:
    explicit GuardedServer(ConnectionLimits limits = {});
    ~GuardedServer() override;
    GuardedServer(const GuardedServer&) = delete;
    GuardedServer& operator=(const GuardedServer&) = delete;

    // The library listens with a backlog of 5, which drops connections in a
    // burst; call after binding.
    void widen_backlog();

    // A body of at most `max_bytes` is collected by the waiting thread
    // before a pool thread is taken, when `judge` says, from the head alone,
    // that the request will not be refused on it; a body that drips in then
    // holds no thread (until the request deadline answers it 408). Heads the
    // judge turns down go to the pool at once, to be refused there. `judge`
    // runs on the accepting and waiting threads, so it must not block. Call
    // before listening.
    using BodyJudge = std::function<bool(const RequestHead& head)>;
    void collect_bodies_when(BodyJudge judge, std::size_t max_bytes);

    // Stops the waiting and pool threads; open connections are closed. The
    // listening socket is stopped separately with stop().
    void shut_down();

    // From a handler that answers without reading the request's body: the
    // connection is closed after the answer instead of kept alive, since the
    // unread body would be taken for the next request. Closing a socket with
    // unread bytes makes the kernel reset the connection, and a client still
    // sending (a reverse proxy, curl) then loses the answer; so once the
    // answer is out the waiting thread reads and throws away up to
    // `discard_bytes` of the body, for at most ConnectionLimits::discard_limit
    // and within the request deadline, before closing.
    static void close_after_answer(std::size_t discard_bytes = 0);

    struct Connection;

  private:
    bool process_and_close_socket(socket_t sock) override;

    void waiting_loop();
    void worker_loop();
    void serve_one(std::unique_ptr<Connection> conn);
    void park(std::unique_ptr<Connection> conn);
    void discard_then_close(std::unique_ptr<Connection> conn, std::size_t bytes);
    void begin_discarding(Connection& conn, std::size_t bytes,
                          std::chrono::steady_clock::time_point now);
    void dispatch(std::unique_ptr<Connection> conn);
    void close_connection(std::unique_ptr<Connection> conn);
    void wake_waiter();

    ConnectionLimits limits_;
    BodyJudge body_judge_;
    std::size_t max_collected_body_ = 0;
    int wake_fd_ = -1;  // eventfd: new parked connections, shutting down
    int epoll_fd_ = -1;

    std::mutex count_mutex_;
    std::size_t open_total_ = 0;
    std::unordered_map<std::string, std::size_t> open_per_address_;

    std::mutex park_mutex_;
    std::vector<std::unique_ptr<Connection>> to_park_;

    std::mutex work_mutex_;
    std::condition_variable work_cv_;
    std::deque<std::unique_ptr<Connection>> ready_;
    std::unordered_map<std::string, std::size_t> busy_per_address_;
    bool stopping_ = false;
    std::atomic<bool> stop_flag_{false};  // read by blocked streams without the lock

    std::thread waiter_;
    std::vector<std::thread> workers_;
};

}  // namespace tavaro::server
