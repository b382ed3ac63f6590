#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>

namespace tavaro::test {

// A plain TCP connection to the loopback server from a chosen loopback
// source address (all of 127.0.0.0/8 is local on Linux), so that floods can
// come from other addresses than the probes. For hostile clients that
// httplib::Client cannot play.
class RawConnection final {
  public:
    RawConnection(const std::string& source_ip, int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in src{};
        src.sin_family = AF_INET;
        inet_pton(AF_INET, source_ip.c_str(), &src.sin_addr);
        sockaddr_in dst{};
        dst.sin_family = AF_INET;
        dst.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, "127.0.0.1", &dst.sin_addr);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0 ||
            ::connect(fd_, reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0) {
            close();
        }
    }
    ~RawConnection() { close(); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;
    RawConnection(RawConnection&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }

    bool ok() const { return fd_ >= 0; }

    bool send_text(const std::string& text) {
        return ok() && ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) ==
                           static_cast<ssize_t>(text.size());
    }

    // Everything until the server closes the connection, or until `limit`
    // has passed, the text holds `until` or `most` bytes have arrived.
    std::string receive(std::chrono::milliseconds limit, const std::string& until = {},
                        std::size_t most = std::string::npos) {
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (ok()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                break;
            }
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                break;
            }
            char buf[4096];
            const ssize_t n = ::recv(fd_, buf, std::min(sizeof buf, most - got.size()), 0);
            if (n <= 0) {
                closed_ = true;
                break;
            }
            got.append(buf, static_cast<size_t>(n));
            if (got.size() >= most || (!until.empty() && got.find(until) != std::string::npos)) {
                break;
            }
        }
        return got;
    }

    // True when the server has closed the connection (seen by receive()).
    bool closed_by_server() const { return closed_; }

    void close() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = -1;
    }

  private:
    int fd_ = -1;
    bool closed_ = false;
};

}  // namespace tavaro::test
