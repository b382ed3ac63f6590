#pragma once

// A real HTTP server for tests, in this process, on 127.0.0.1 and a port the
// system picks. It stands in for the proxy server, the auth service and the
// product website.
//
//   tavaro::test::TestHttpServer server;              // listening on return
//   server.script("/health", {{500, "down"}});         // every GET/POST
//   server.script("/auth/v1/token?grant_type=refresh_token",
//                 {{200, R"({"access_token":"a1"})"}, {400, "{}"}});
//   ... code under test talks to server.url() ...
//   server.wait_for_requests(1, "/health");
//   auto r = server.requests("/health").at(0);     // method, headers, body...
//
// Scripts: each key is a path ("/stt") or a path with its raw query
// ("/auth/v1/token?grant_type=password"); a request is matched on path and
// query first, then on path alone. The answers of a script are given out in
// order and the last one repeats for every later request. A request that
// matches no script gets 404 with an empty body.
//
// Records: every request is recorded when it arrives (before any delay),
// whether scripted or not, in arrival order.

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace tavaro::test {

struct ScriptedAnswer {
    ScriptedAnswer(int answer_status = 200, std::string answer_body = {},
                   std::chrono::milliseconds answer_delay = std::chrono::milliseconds(0))
        : status(answer_status), body(std::move(answer_body)), delay(answer_delay) {}
    ScriptedAnswer& with_header(std::string name, std::string value) {
        headers.emplace_back(std::move(name), std::move(value));
        return *this;
    }
    // Holds the answer until `n` requests have been served at once since the
    // last clear_requests() (or 30 s pass), then for `delay`: concurrency
    // tests see the overlap they test for however slowly the client writes.
    ScriptedAnswer& once_in_flight(int n) {
        in_flight_before_answer = n;
        return *this;
    }
    ScriptedAnswer& with_content_type(std::string type) {
        content_type = std::move(type);
        return *this;
    }

    int status = 200;
    std::string body;
    // Held back this long before the answer goes out (time-out tests). A
    // stopping server cuts the wait short.
    std::chrono::milliseconds delay{0};
    int in_flight_before_answer = 0;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
};

struct RecordedPart {
    std::string name;
    std::string file_name;  // empty for a plain form field
    std::string content_type;
    std::string bytes;
};

struct RecordedRequest {
    std::string method;                              // "GET", "POST", ...
    std::string path;                                // without the query
    std::string query;                               // raw query after "?", empty when none
    std::multimap<std::string, std::string> params;  // decoded query parameters
    std::vector<std::pair<std::string, std::string>> headers;  // as received
    std::string body;                           // raw body (multipart bodies included)
    nlohmann::json json;                        // the body parsed as JSON; null when it is not JSON
    std::vector<RecordedPart> parts;            // multipart/form-data parts, in order
    std::map<std::string, std::string> fields;  // parts without a file name
    int remote_port = 0;                        // the client's end of the connection

    // The first header of that name, case-insensitively; "" when absent.
    std::string header(std::string_view name) const;
    bool has_header(std::string_view name) const;
    // The first part with that name; throws std::out_of_range when absent.
    const RecordedPart& part(std::string_view name) const;
};

class TestHttpServer final {
  public:
    enum class Transport {
        plain,            // http://
        self_signed_tls,  // https:// with a certificate no authority vouches for
    };

    // Binds and starts serving before it returns. Throws std::runtime_error
    // when no port can be bound. An idle kept-alive connection is closed
    // after `keep_alive`, which is also how long the first request of a new
    // connection may take to arrive (0 turns away a client slower than
    // 10 ms, as under Wine); stopping waits for idle connections, and
    // clients keep theirs open.
    explicit TestHttpServer(Transport transport = Transport::plain,
                            std::chrono::seconds keep_alive = std::chrono::seconds(1));
    // Stops, interrupting delayed answers, and joins the server's threads.
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    int port() const { return port_; }
    std::string url() const;  // "http://127.0.0.1:<port>" (https for TLS), no trailing "/"

    // Replaces the script for `key` (see above) and rewinds it.
    void script(const std::string& key, std::vector<ScriptedAnswer> answers);
    void answer(const std::string& key, ScriptedAnswer answer) { script(key, {std::move(answer)}); }

    std::vector<RecordedRequest> requests() const;
    // Requests whose path (without query) is `path`.
    std::vector<RecordedRequest> requests(std::string_view path) const;
    std::size_t count(std::string_view path = {}) const;  // empty: all paths

    // Waits until at least `n` requests (to `path`, or any when empty) have
    // arrived. False when `timeout` passes first.
    bool wait_for_requests(std::size_t n, std::string_view path = {},
                           std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
    // Waits until every request that arrived has been answered.
    bool wait_until_idle(std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

    // The distinct connections requests have arrived on.
    std::size_t connections() const;
    // The certificate of a TLS server, PEM; empty for plain HTTP.
    const std::string& certificate_pem() const { return certificate_pem_; }

    int in_flight() const;
    int max_in_flight() const;  // the most requests being served at once

    void clear_requests();

  private:
    struct Script {
        std::vector<ScriptedAnswer> answers;
        std::size_t next = 0;
    };

    ScriptedAnswer take_answer(const std::string& path, const std::string& query);

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    Transport transport_;
    std::string certificate_pem_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::map<std::string, Script> scripts_;
    std::vector<RecordedRequest> requests_;
    int in_flight_ = 0;
    int max_in_flight_ = 0;
    bool stopping_ = false;
};

}  // namespace tavaro::test
