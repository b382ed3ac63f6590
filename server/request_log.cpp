#include "server/request_log.h"

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace tavaro::server {

namespace {

using Clock = std::chrono::steady_clock;

// cpp-httplib runs the routing and the logger for one request on the same
// worker thread, so the start time can travel in a thread-local.
thread_local Clock::time_point request_started;

std::mutex& log_mutex() {
    static std::mutex m;
    return m;
}

std::string utc_stamp() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// Control characters in a client-chosen path must not break the one-line
// format.
std::string printable(const std::string& s) {
    std::string out;
    for (const unsigned char c : s.substr(0, 200)) {
        out += (c < 0x20 || c == 0x7f) ? '?' : static_cast<char>(c);
    }
    return out;
}

}  // namespace

void mark_request_start() {
    request_started = Clock::now();
}

void log_request(const httplib::Request& req, const httplib::Response& res) {
    const double ms =
        std::chrono::duration<double, std::milli>(Clock::now() - request_started).count();
    char line[400];
    std::snprintf(line, sizeof line, "%s %s %s %d %.1f ms", utc_stamp().c_str(),
                  printable(req.method).c_str(), printable(req.path).c_str(), res.status, ms);
    std::lock_guard lock(log_mutex());
    std::fprintf(stderr, "%s\n", line);
    std::fflush(stderr);
}

void log_line(const std::string& message) {
    std::lock_guard lock(log_mutex());
    std::fprintf(stderr, "%s %s\n", utc_stamp().c_str(), message.c_str());
    std::fflush(stderr);
}

}  // namespace tavaro::server
