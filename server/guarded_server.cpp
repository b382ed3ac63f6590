/*
 * Moves HTTP connections between three kinds of thread: the accepting thread admits or refuses a
 * socket, one waiting thread gathers requests with epoll, and pool threads run them through the
 * library. A Connection is handed along as a unique_ptr: park() queues it for the waiting thread,
 * dispatch() checks its head and queues it for the pool, and serve_one() parks it again or ends
 * it. Separate mutexes guard the connection counts, the parking queue and the ready queue, and
 * none is taken while another is held. Admitted sockets are closed through close_connection(),
 * which also gives back their place in the counts.
 */
#include "server/guarded_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "server/request_head.h"

namespace tavaro::server {

namespace {

using Clock = std::chrono::steady_clock;

// Waits are cut into slices so that a blocked reader notices shutting down.
constexpr std::chrono::milliseconds kWaitSlice{200};

// Set by close_after_answer() inside a handler and read by serve_one() once the library returns.
// Both run on the same pool thread, so no lock is needed; a call from another thread would have no
// effect on the request.
thread_local bool t_close_after_answer = false;
thread_local std::size_t t_discard_bytes = 0;

// A body being thrown away is read in slices per wake-up, so that one fast
// sender does not keep the waiting thread from the other connections.
constexpr std::size_t kDiscardChunk = 64 * 1024;
// With 64 KiB a read this comes to at most 1 MiB per connection and wake-up.
constexpr int kDiscardReadsPerWake = 16;

// The library hands each accepted socket to its task queue; running that
// task at once, on the accepting thread, only parks the connection with the
// waiting thread, so nothing blocks there.
class InlineTaskQueue final : public httplib::TaskQueue {
  public:
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override {}
};

// The text form of the peer's address is the key for the per-address limits. If the lookup fails
// the result is empty, and such sockets are counted together as one address.
std::string peer_address(int fd) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        return {};
    }
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&addr)->sin_addr, text, sizeof text);
    } else if (addr.ss_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&addr)->sin6_addr, text, sizeof text);
    }
    return text;
}

// Leaves both outputs untouched when the socket call fails, so the caller's initial values stand.
void ip_and_port(int fd, bool peer, std::string& ip, int& port) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    const int rc = peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len)
                        : getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    if (rc != 0) {
        return;
    }
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<sockaddr_in*>(&addr);
        inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        port = ntohs(in->sin_port);
    } else if (addr.ss_family == AF_INET6) {
        const auto* in = reinterpret_cast<sockaddr_in6*>(&addr);
        inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text);
        port = ntohs(in->sin6_port);
    }
    ip = text;
}

// A short answer on a connection that is about to be closed; best effort,
// never blocks.
void send_refusal(int fd, int status, const char* reason, const char* message) {
    // The message goes into the JSON unescaped, so it must hold no quotes, backslashes or control
    // characters.
    const std::string body = std::string("{\"error\":\"") + message + "\"}";
    std::string text =
        "HTTP/1.1 " + std::to_string(status) + " " + reason +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nConnection: close\r\n";
    if (status == 503) {
        text += "Retry-After: 1\r\n";
    }
    text += "\r\n" + body;
    [[maybe_unused]] const ssize_t sent =
        ::send(fd, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

bool headers_complete(const std::string& buffer) {
    return head_end(buffer) != 0;
}

// Rounds up, so that 0.3 ms left becomes 1 and not 0, which would make the caller spin until the
// deadline. The upper bound is one slice: 5 s left gives 200.
int millis_until(Clock::time_point t, Clock::time_point now) {
    if (t <= now) {
        return 0;
    }
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(t - now).count();
    return static_cast<int>(std::min<std::int64_t>(ms, kWaitSlice.count()));
}

}  // namespace

// State that travels with one socket from thread to thread. Whoever holds the unique_ptr may use
// it without a lock. Destroying it does not close the descriptor or lower the counts;
// close_connection() has to do that.
struct GuardedServer::Connection {
    int fd = -1;
    std::string address;
    std::string buffer;  // read ahead: the headers and perhaps some body
    // Its meaning follows the phase: idle limit, end of headers, end of body, or end of
    // discarding. The waiting thread closes a parked connection once it passes.
    Clock::time_point deadline;
    // Time of the first byte; the request deadline is counted from here in the waiting thread and
    // the pool alike.
    Clock::time_point request_start;
    // Tells a request that came too late, which is answered 408, from an idle connection, which is
    // closed without a word.
    bool in_request = false;
    std::size_t served = 0;
    // Answered and shut for writing; what still arrives of the body is read
    // and dropped, up to `discard_left` bytes, then the connection is closed.
    bool discarding = false;
    std::size_t discard_left = 0;
    // While the waiting thread collects a body: where it ends in `buffer`.
    std::size_t body_end = 0;
};

namespace {

// Reads and drops what has arrived of a body being discarded; true once the
// connection is done with: the bytes all read, the client gone, or a failure.
bool discard_arrived(GuardedServer::Connection& c, std::vector<char>& scratch) {
    for (int i = 0; i < kDiscardReadsPerWake; ++i) {
        const ssize_t r =
            ::recv(c.fd, scratch.data(), std::min(scratch.size(), c.discard_left), MSG_DONTWAIT);
        // The read was capped at discard_left, so the subtraction cannot wrap below zero.
        if (r > 0) {
            c.discard_left -= static_cast<std::size_t>(r);
            if (c.discard_left == 0) {
                return true;
            }
            continue;
        }
        if (r < 0 && errno == EINTR) {
            continue;
        }
        // An empty socket keeps the connection parked for the next wake-up; end of stream and
        // other errors finish it.
        return r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    }
    // The read allowance is used up. Epoll is level-triggered here, so bytes still in the socket
    // are reported again on the next round.
    return false;
}

// One request's reads and its answer's writes on a connection, the bytes the
// waiting thread read ahead first. Reads end at the request deadline, writes
// at the write deadline, whatever trickles in or out meanwhile.
class DeadlineStream final : public httplib::Stream {
  public:
    DeadlineStream(GuardedServer::Connection& conn, const std::atomic<bool>& stopping,
                   Clock::time_point read_deadline, std::chrono::milliseconds write_limit)
        : conn_(conn),
          stopping_(stopping),
          read_deadline_(read_deadline),
          write_limit_(write_limit) {}

    bool is_readable() const override {
        // Bytes read ahead count as readable without a poll: when the whole request is already in
        // the buffer, the socket may have nothing more to report.
        return offset_ < conn_.buffer.size() || wait_for(POLLIN, read_deadline_);
    }
    bool is_writable() const override { return wait_for(POLLOUT, write_deadline()); }

    ssize_t read(char* ptr, size_t size) override {
        // Serves the buffer first and returns what it has, even if less than asked, rather than
        // waiting on the socket for the rest.
        if (offset_ < conn_.buffer.size()) {
            const size_t n = std::min(size, conn_.buffer.size() - offset_);
            std::memcpy(ptr, conn_.buffer.data() + offset_, n);
            offset_ += n;
            return static_cast<ssize_t>(n);
        }
        for (;;) {
            if (!wait_for(POLLIN, read_deadline_)) {
                broken_ = true;
                return -1;
            }
            const ssize_t r = ::recv(conn_.fd, ptr, size, MSG_DONTWAIT);
            if (r > 0) {
                return r;
            }
            // Readiness was false or a signal came in; the loop waits again against the same
            // deadline, so retries do not lengthen it.
            if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                continue;
            }
            // The client closing its side marks the stream broken as well, which keeps serve_one()
            // from reusing the connection.
            broken_ = true;
            return r < 0 ? -1 : 0;
        }
    }

    ssize_t write(const char* ptr, size_t size) override {
        for (;;) {
            // The deadline is worked out anew on each pass, so it limits one wait for room in the
            // socket and not the whole answer.
            if (!wait_for(POLLOUT, write_deadline())) {
                broken_ = true;
                return -1;
            }
            const ssize_t w = ::send(conn_.fd, ptr, size, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (w >= 0) {
                return w;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                continue;
            }
            broken_ = true;
            return -1;
        }
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip_and_port(conn_.fd, true, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip_and_port(conn_.fd, false, ip, port);
    }
    socket_t socket() const override { return conn_.fd; }

    bool broken() const { return broken_; }
    // Bytes read ahead that belong to the next request.
    std::string leftover() const { return conn_.buffer.substr(offset_); }
    std::size_t leftover_size() const { return conn_.buffer.size() - offset_; }

  private:
    // Each write may wait so long for the client to take bytes: a stalled
    // reader is cut off, a slow but steady one gets an answer of any length.
    Clock::time_point write_deadline() const { return Clock::now() + write_limit_; }

    // True when the socket is worth trying; false on shutdown, at the deadline or when poll fails.
    // Since a poll lasts one slice at most, shutdown is noticed within about 200 ms.
    bool wait_for(short events, Clock::time_point deadline) const {
        for (;;) {
            if (stopping_.load(std::memory_order_relaxed)) {
                return false;
            }
            const auto now = Clock::now();
            if (now >= deadline) {
                return false;
            }
            pollfd p{conn_.fd, events, 0};
            const int rc = ::poll(&p, 1, millis_until(deadline, now));
            if (rc > 0) {
                // A hang-up or error counts as ready, so that the following recv or send reports
                // what happened.
                return (p.revents & (events | POLLHUP | POLLERR)) != 0;
            }
            if (rc < 0 && errno != EINTR) {
                return false;
            }
        }
    }

    GuardedServer::Connection& conn_;
    const std::atomic<bool>& stopping_;
    // How much of conn_.buffer has been handed out. The buffer itself stays unchanged, which lets
    // the leftover be cut from it afterwards.
    std::size_t offset_ = 0;
    Clock::time_point read_deadline_;
    std::chrono::milliseconds write_limit_;
    bool broken_ = false;
};

}  // namespace

GuardedServer::GuardedServer(ConnectionLimits limits) : limits_(limits) {
    // Non-blocking, so that neither waking the waiting thread nor clearing the counter can stall.
    wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
    if (wake_fd_ < 0 || epoll_fd_ < 0) {
        throw std::runtime_error(std::string("cannot set up connection polling: ") +
                                 std::strerror(errno));
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = wake_fd_;
    epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &ev);

    // The library takes ownership of the queue this returns.
    new_task_queue = [] { return new InlineTaskQueue; };
    set_tcp_nodelay(true);
    // Only what the library writes into its Keep-Alive header; the limits
    // themselves are kept here.
    set_keep_alive_timeout(
        std::chrono::duration_cast<std::chrono::seconds>(limits_.idle_limit).count());
    set_keep_alive_max_count(limits_.max_requests_per_connection);

    // Threads start last, because their loops use the descriptors and limits set up above at once.
    waiter_ = std::thread([this] { waiting_loop(); });
    // A setting of 0 still gives one worker; without any, dispatched requests would never be
    // picked up.
    for (std::size_t i = 0; i < std::max<std::size_t>(1, limits_.workers); ++i) {
        workers_.emplace_back([this] { worker_loop(); });
    }
}

GuardedServer::~GuardedServer() {
    // The threads must be joined before the descriptors are closed, or the waiting thread could
    // poll a number that by then belongs to something else.
    shut_down();
    ::close(epoll_fd_);
    ::close(wake_fd_);
}

void GuardedServer::widen_backlog() {
    const socket_t s = svr_sock_;
    // Before binding there is no socket yet and the call does nothing.
    if (s != INVALID_SOCKET) {
        ::listen(s, SOMAXCONN);
    }
}

void GuardedServer::collect_bodies_when(BodyJudge judge, std::size_t max_bytes) {
    // Stored without a lock although dispatch() reads both values on other threads; that holds
    // because no connection reaches dispatch() before listening starts.
    body_judge_ = std::move(judge);
    max_collected_body_ = max_bytes;
}

void GuardedServer::close_after_answer(std::size_t discard_bytes) {
    t_close_after_answer = true;
    t_discard_bytes = discard_bytes;
}

void GuardedServer::shut_down() {
    {
        std::lock_guard lock(work_mutex_);
        // A second call returns at once, without waiting for a first one that is still joining
        // threads.
        if (stopping_) {
            return;
        }
        // Set under the mutex of the condition variable, so a worker between its check and its
        // sleep cannot miss the notification.
        stopping_ = true;
    }
    stop_flag_ = true;
    work_cv_.notify_all();
    wake_waiter();
    // Once the threads are gone, connections can remain in ready_ and in to_park_, where a worker
    // may have put one after the waiting thread left. Both are emptied below; the waiting thread
    // closes its own parked ones.
    if (waiter_.joinable()) {
        waiter_.join();
    }
    for (auto& t : workers_) {
        t.join();
    }
    std::deque<std::unique_ptr<Connection>> left;
    {
        std::lock_guard lock(work_mutex_);
        // Swapped out so that the connections are closed without this lock held, as
        // close_connection() takes another.
        left.swap(ready_);
    }
    for (auto& c : left) {
        close_connection(std::move(c));
    }
    std::vector<std::unique_ptr<Connection>> unparked;
    {
        std::lock_guard lock(park_mutex_);
        unparked.swap(to_park_);
    }
    for (auto& c : unparked) {
        close_connection(std::move(c));
    }
}

// Runs on the accepting thread and takes over the socket whatever it returns: the socket is closed
// here on refusal, or later by close_connection(). True means admitted, not answered.
bool GuardedServer::process_and_close_socket(socket_t sock) {
    auto conn = std::make_unique<Connection>();
    conn->fd = sock;
    conn->address = peer_address(sock);
    bool admitted = false;
    {
        std::lock_guard lock(count_mutex_);
        // The lookup creates an entry of 0 for a new address. If the server is full that entry is
        // removed again below, so refused addresses do not pile up in the map.
        std::size_t& mine = open_per_address_[conn->address];
        if (open_total_ < limits_.max_connections && mine < limits_.max_per_address) {
            ++open_total_;
            ++mine;
            admitted = true;
        } else if (mine == 0) {
            open_per_address_.erase(conn->address);
        }
    }
    if (!admitted) {
        send_refusal(sock, 503, "Service Unavailable", "too many connections");
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        return false;
    }
    const int on = 1;
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const auto now = Clock::now();
    conn->deadline = now + limits_.idle_limit;
    // A client's request is often in by the time it is accepted: whatever is
    // there is read without waiting, and complete headers skip the waiting
    // thread's round.
    char first[4096];
    // End of stream or an error is not handled here; the connection is parked and the waiting
    // thread meets the same condition on its own read.
    const ssize_t r = ::recv(sock, first, sizeof first, MSG_DONTWAIT);
    if (r > 0) {
        conn->buffer.assign(first, static_cast<std::size_t>(r));
        conn->in_request = true;
        conn->request_start = now;
        conn->deadline = now + limits_.header_deadline;
        if (headers_complete(conn->buffer)) {
            dispatch(std::move(conn));
            return true;
        }
    }
    park(std::move(conn));
    return true;
}

void GuardedServer::wake_waiter() {
    const std::uint64_t one = 1;
    // The write can be refused only when the counter is full, and then the descriptor is readable
    // anyway, so the result does not matter.
    [[maybe_unused]] const ssize_t n = ::write(wake_fd_, &one, sizeof one);
}

// Can be called from any of the threads. The epoll set and the map of parked connections belong to
// the waiting thread, so others leave the connection in to_park_ and wake it.
void GuardedServer::park(std::unique_ptr<Connection> conn) {
    {
        std::lock_guard lock(park_mutex_);
        to_park_.push_back(std::move(conn));
    }
    wake_waiter();
}

// For a connection that is not in the waiting thread's map; one that is already parked there is
// switched in place with begin_discarding().
void GuardedServer::discard_then_close(std::unique_ptr<Connection> conn, std::size_t bytes) {
    begin_discarding(*conn, bytes, Clock::now());
    park(std::move(conn));
}

void GuardedServer::begin_discarding(Connection& conn, std::size_t bytes, Clock::time_point now) {
    // The answer goes out with a FIN behind it, so the client knows it is
    // complete whatever it still sends.
    ::shutdown(conn.fd, SHUT_WR);
    conn.discarding = true;
    conn.discard_left = bytes;
    conn.buffer.clear();
    conn.buffer.shrink_to_fit();
    // Discarding may not outlast the request deadline: with limits of 2 s and 60 s, an answer
    // given 59 s after the first byte leaves 1 s.
    conn.deadline =
        std::min(now + limits_.discard_limit, conn.request_start + limits_.request_deadline);
}

// Expects a complete head in the buffer. A request whose body is collected passes through twice:
// first to be parked for the body, then, with the body in, to reach the pool.
void GuardedServer::dispatch(std::unique_ptr<Connection> conn) {
    const std::size_t end = head_end(conn->buffer);
    if (const int status =
            head_refusal(std::string_view(conn->buffer).substr(0, end), limits_.max_header_bytes);
        status != 0) {
        if (status == 431) {
            send_refusal(conn->fd, 431, "Request Header Fields Too Large", "headers too large");
        } else {
            send_refusal(conn->fd, 400, "Bad Request", "malformed request headers");
        }
        // Whatever follows is of unknown length; it is dropped like the rest
        // of an oversized head.
        discard_then_close(std::move(conn), limits_.max_header_bytes);
        return;
    }
    // A body_end already set means the body has been collected, so the judge is not asked again.
    if (conn->body_end == 0 && body_judge_) {
        const RequestHead head = parse_head(std::string_view(conn->buffer).substr(0, end));
        // Without a Content-Length this is 0 and the request goes straight to the pool, which
        // reads whatever body there is.
        const std::size_t length = head.content_length.value_or(0);
        // A client that expects "100 Continue" sends nothing before it: the
        // library answers it on the pool.
        if (length > 0 && length <= max_collected_body_ && conn->buffer.size() < end + length &&
            !head.field("expect") && body_judge_(head)) {
            // With a head of 300 bytes, a length of 1000 and 500 bytes in the buffer, this is 1300
            // and 800 bytes are still awaited.
            conn->body_end = end + length;
            conn->deadline = conn->request_start + limits_.request_deadline;
            park(std::move(conn));
            return;
        }
    }
    {
        std::lock_guard lock(work_mutex_);
        ready_.push_back(std::move(conn));
    }
    work_cv_.notify_one();
}

void GuardedServer::close_connection(std::unique_ptr<Connection> conn) {
    ::shutdown(conn->fd, SHUT_RDWR);
    ::close(conn->fd);
    // Counted down after the close, so the totals do not fall below the number of sockets really
    // open. Entries that reach 0 are erased to keep the map from growing with each new address.
    std::lock_guard lock(count_mutex_);
    --open_total_;
    const auto it = open_per_address_.find(conn->address);
    if (it != open_per_address_.end() && --it->second == 0) {
        open_per_address_.erase(it);
    }
}

void GuardedServer::waiting_loop() {
    // Touched by this thread alone, hence no lock. It owns the connections registered with epoll,
    // keyed by descriptor.
    std::unordered_map<int, std::unique_ptr<Connection>> parked;
    std::vector<epoll_event> events(256);
    std::vector<char> chunk(16 * 1024);
    std::vector<char> dropped(kDiscardChunk);

    // The connection leaves both epoll and the map before it is passed on: after a close the
    // kernel may give the same number to a new socket, which would clash with a stale entry.
    auto unpark = [&](int fd) {
        epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
        auto it = parked.find(fd);
        auto conn = std::move(it->second);
        parked.erase(it);
        return conn;
    };

    for (;;) {
        {
            std::lock_guard lock(work_mutex_);
            if (stopping_) {
                break;
            }
        }
        auto now = Clock::now();
        int timeout = static_cast<int>(kWaitSlice.count());
        // Sleeps no longer than the nearest deadline: one that is 40 ms away shortens the 200 ms
        // slice to 40.
        for (const auto& [fd, c] : parked) {
            timeout = std::min(timeout, millis_until(c->deadline, now));
        }
        const int n =
            epoll_wait(epoll_fd_, events.data(), static_cast<int>(events.size()), timeout);
        // Read again after the sleep, so that request clocks and the expiry check below use the
        // time of waking.
        now = Clock::now();
        for (int i = 0; i < n; ++i) {
            const int fd = events[static_cast<std::size_t>(i)].data.fd;
            // The counter is cleared before to_park_ is taken below. A connection queued after
            // that swap raises it again and ends the next wait at once; in the reverse order its
            // wake-up could be lost.
            if (fd == wake_fd_) {
                std::uint64_t count = 0;
                [[maybe_unused]] const ssize_t r = ::read(wake_fd_, &count, sizeof count);
                continue;
            }
            const auto it = parked.find(fd);
            if (it == parked.end()) {
                continue;
            }
            Connection& c = *it->second;
            if (c.discarding) {
                if (discard_arrived(c, dropped)) {
                    close_connection(unpark(fd));
                }
                continue;
            }
            bool closed = false;
            // Either the body is short of its end, or the head is unfinished and still within the
            // size limit.
            const auto wants_more = [&] {
                return c.body_end > 0 ? c.buffer.size() < c.body_end
                                      : !headers_complete(c.buffer) &&
                                            c.buffer.size() <= limits_.max_header_bytes;
            };
            while (wants_more()) {
                // While collecting a body, reading stops exactly at its end, so a following
                // request stays in the socket. While reading a head, the chunk may also take in
                // some of the body.
                const std::size_t room = c.body_end > 0
                                             ? std::min(chunk.size(), c.body_end - c.buffer.size())
                                             : chunk.size();
                const ssize_t r = ::recv(fd, chunk.data(), room, MSG_DONTWAIT);
                if (r > 0) {
                    // The first byte starts the request's clock. Later bytes do not move the
                    // deadline, so dripping them in gains no time.
                    if (!c.in_request) {
                        c.in_request = true;
                        c.request_start = now;
                        c.deadline = now + limits_.header_deadline;
                    }
                    c.buffer.append(chunk.data(), static_cast<std::size_t>(r));
                    continue;
                }
                if (r < 0 && errno == EINTR) {
                    continue;
                }
                closed = r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
                break;
            }
            if (c.body_end > 0) {
                // Completeness is tested before `closed`, so a full request is passed on rather
                // than dropped.
                if (c.buffer.size() >= c.body_end) {
                    dispatch(unpark(fd));
                } else if (closed) {
                    close_connection(unpark(fd));
                }
            } else if (headers_complete(c.buffer)) {
                dispatch(unpark(fd));
            } else if (closed) {
                close_connection(unpark(fd));
            } else if (c.buffer.size() > limits_.max_header_bytes) {
                send_refusal(fd, 431, "Request Header Fields Too Large", "headers too large");
                // More headers may be on their way; they are dropped like a
                // refused body, as much again as was allowed.
                begin_discarding(c, limits_.max_header_bytes, now);
            }
        }

        std::vector<std::unique_ptr<Connection>> incoming;
        {
            std::lock_guard lock(park_mutex_);
            // Taken out in one swap because dispatch() below may call park(), which locks
            // park_mutex_ itself; holding it here would deadlock.
            incoming.swap(to_park_);
        }
        for (auto& conn : incoming) {
            const bool body_missing = conn->body_end > conn->buffer.size();
            // A kept-alive connection can come back with its next head already in the buffer. The
            // socket may then stay silent, so waiting for an event could last until the deadline.
            if (!conn->discarding && !body_missing && headers_complete(conn->buffer)) {
                dispatch(std::move(conn));
                continue;
            }
            epoll_event ev{};
            ev.events = EPOLLIN | EPOLLRDHUP;
            ev.data.fd = conn->fd;
            if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, conn->fd, &ev) != 0) {
                close_connection(std::move(conn));
                continue;
            }
            // Copied first, since the pointer is moved away in the next call.
            const int fd = conn->fd;
            parked.emplace(fd, std::move(conn));
        }

        // Collected first, because unpark() erases from the map being walked.
        std::vector<int> expired;
        for (const auto& [fd, c] : parked) {
            if (c->deadline <= now) {
                expired.push_back(fd);
            }
        }
        for (const int fd : expired) {
            auto conn = unpark(fd);
            // A connection being discarded has had its answer and is shut for writing, so it gets
            // no 408.
            if (conn->in_request && !conn->discarding) {
                send_refusal(fd, 408, "Request Timeout", "request not received in time");
            }
            close_connection(std::move(conn));
        }
    }
    for (auto& [fd, conn] : parked) {
        epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
        close_connection(std::move(conn));
    }
}

void GuardedServer::worker_loop() {
    const std::size_t share = std::max<std::size_t>(1, limits_.workers_per_address);
    for (;;) {
        std::unique_ptr<Connection> conn;
        {
            std::unique_lock lock(work_mutex_);
            // The oldest request of an address that is under its share.
            auto next = ready_.end();
            work_cv_.wait(lock, [&] {
                // Runs under the lock, and `next` stays valid after the wait because the lock is
                // still held. With a share of 8, the ninth request of one address is skipped and a
                // later one from another address goes first.
                next = std::find_if(ready_.begin(), ready_.end(), [&](const auto& c) {
                    const auto it = busy_per_address_.find(c->address);
                    return it == busy_per_address_.end() || it->second < share;
                });
                return stopping_ || next != ready_.end();
            });
            // Stopping takes precedence over queued requests; shut_down() closes those.
            if (stopping_) {
                return;
            }
            conn = std::move(*next);
            ready_.erase(next);
            // Raised under the same lock as the choice, so two workers cannot both take an
            // address's last free place.
            ++busy_per_address_[conn->address];
        }
        // Copied because serve_one() takes the connection and may destroy it.
        const std::string address = conn->address;
        serve_one(std::move(conn));
        bool waiting = false;
        {
            std::lock_guard lock(work_mutex_);
            const auto it = busy_per_address_.find(address);
            if (--it->second == 0) {
                busy_per_address_.erase(it);
            }
            waiting = !ready_.empty();
        }
        // A request held back for its address's share may go now; the
        // waiting threads are all alike, so waking one is enough.
        if (waiting) {
            work_cv_.notify_one();
        }
    }
}

// Runs one request through the library, then decides between keeping the connection, discarding
// the rest of its body and closing it.
void GuardedServer::serve_one(std::unique_ptr<Connection> conn) {
    DeadlineStream strm(*conn, stop_flag_, conn->request_start + limits_.request_deadline,
                        limits_.write_deadline);
    // With a limit of 1000, this is true once 999 requests have been served, and the library is
    // told to announce the close in the answer.
    const bool last = conn->served + 1 >= limits_.max_requests_per_connection;
    bool client_closes = false;
    // Cleared because pool threads are reused and a flag left over would close an unrelated
    // connection.
    t_close_after_answer = false;
    t_discard_bytes = 0;
    const bool ok = process_request(strm, last, client_closes, nullptr);
    ++conn->served;
    // Reset so that the next request on this connection can have its body collected too.
    conn->body_end = 0;
    const bool answered = ok && !strm.broken() && !stop_flag_.load(std::memory_order_relaxed);
    const bool keep = answered && !last && !client_closes && !t_close_after_answer;
    const bool body_unread = t_close_after_answer;
    const std::size_t discard = t_discard_bytes;
    t_close_after_answer = false;
    t_discard_bytes = 0;
    if (!keep) {
        // What was read ahead with the headers is part of the refused body.
        const std::size_t read_ahead = strm.leftover_size();
        // If 5000 bytes may be discarded and 1200 of them were read ahead, 3800 are left to drop.
        // When nothing is left, or the answer failed, the connection is closed directly.
        if (answered && body_unread && discard > read_ahead) {
            discard_then_close(std::move(conn), discard - read_ahead);
        } else {
            close_connection(std::move(conn));
        }
        return;
    }
    // What the request did not use becomes the start of the next one: of 700 bytes with 500
    // consumed, 200 stay.
    conn->buffer = strm.leftover();
    const auto now = Clock::now();
    conn->in_request = !conn->buffer.empty();
    // The next request's clock starts now even if its first bytes came earlier, so time spent on
    // the previous answer is not held against it.
    conn->request_start = now;
    conn->deadline = now + (conn->in_request ? limits_.header_deadline : limits_.idle_limit);
    park(std::move(conn));
}

}  // namespace tavaro::server
