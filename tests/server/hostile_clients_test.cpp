#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include "net/http_client.h"
#include "server/raw_client.h"
#include "server/server_fixture.h"

namespace tavaro::test {
namespace {

using namespace std::chrono_literals;

// Far above what /health takes on an idle machine, far below "not answered":
// the speed itself is measured in bench/, not here.
constexpr auto kAnswerBound = 3s;

constexpr std::size_t kMiB = 1024 * 1024;

std::string flood_address(int n) {
    return "127.0.0." + std::to_string(10 + n);
}

class HostileClientsTest : public ServerTest {
  protected:
    void SetUp() override {
        // httplib writes without MSG_NOSIGNAL: a reset while it sends a
        // body must fail that request, not end the test program.
        std::signal(SIGPIPE, SIG_IGN);
    }

    // Probes /health on new and on kept-alive connections from 127.0.0.1;
    // every probe must be answered within the bound.
    void expect_health_answers(const char* during) {
        httplib::Client kept("127.0.0.1", server_->port());
        kept.set_keep_alive(true);
        kept.set_connection_timeout(kAnswerBound);
        kept.set_read_timeout(kAnswerBound);
        for (int i = 0; i < 10; ++i) {
            httplib::Client fresh("127.0.0.1", server_->port());
            fresh.set_connection_timeout(kAnswerBound);
            fresh.set_read_timeout(kAnswerBound);
            for (httplib::Client* cli : {&fresh, &kept}) {
                const auto start = std::chrono::steady_clock::now();
                auto res = cli->Get("/health");
                ASSERT_TRUE(res && res->status == 200) << during << ": " << describe(res);
                EXPECT_LT(std::chrono::steady_clock::now() - start, kAnswerBound) << during;
            }
        }
    }
};

TEST_F(HostileClientsTest, health_answers_through_slow_drip_and_idle_floods) {
    start();
    const int port = server_->port();

    // Forty clients that never finish their headers, a line now and then,
    // spread over two addresses to stay under the per-address limit.
    std::vector<RawConnection> drippers;
    for (int i = 0; i < 40; ++i) {
        drippers.emplace_back(flood_address(i % 2), port);
        ASSERT_TRUE(drippers.back().send_text("GET /health HTTP/1.1\r\nHost: x\r\n"));
    }
    std::atomic<bool> stop{false};
    std::thread drip([&] {
        while (!stop) {
            for (auto& d : drippers) {
                d.send_text("X-Slow: 1\r\n");
            }
            std::this_thread::sleep_for(300ms);
        }
    });
    expect_health_answers("slow drip");
    stop = true;
    drip.join();
    drippers.clear();

    // Eighty requests whose bodies come a byte now and then: more than the
    // pool has threads, from four addresses.
    std::vector<RawConnection> slow_bodies;
    for (int i = 0; i < 80; ++i) {
        slow_bodies.emplace_back(flood_address(40 + i % 4), port);
        ASSERT_TRUE(slow_bodies.back().send_text(
            "POST /telemetry HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
            "Content-Length: 60000\r\n\r\n{"));
    }
    stop = false;
    std::thread trickle([&] {
        while (!stop) {
            for (auto& b : slow_bodies) {
                b.send_text(" ");
            }
            std::this_thread::sleep_for(300ms);
        }
    });
    expect_health_answers("slow bodies");
    stop = true;
    trickle.join();
    slow_bodies.clear();

    // Four hundred idle connections, and thirty that keep reconnecting.
    std::vector<RawConnection> idle;
    for (int i = 0; i < 400; ++i) {
        idle.emplace_back(flood_address(2 + i % 20), port);
        ASSERT_TRUE(idle.back().ok());
    }
    stop = false;
    std::thread churn([&] {
        while (!stop) {
            std::vector<RawConnection> wave;
            for (int i = 0; i < 30; ++i) {
                wave.emplace_back(flood_address(30), port);
            }
            std::this_thread::sleep_for(50ms);
        }
    });
    expect_health_answers("idle flood");
    stop = true;
    churn.join();
}

// Eight addresses with eight slow bodies each are as many as the pool has
// threads: the bodies are collected off the pool (or refused on their
// headers), so a ninth address is served at once.
TEST_F(HostileClientsTest, slow_bodies_from_as_many_addresses_as_the_pool_takes_hold_no_thread) {
    start();
    const int port = server_->port();
    const auto token = new_session()["access_token"].get<std::string>();
    const std::string heads[] = {
        "POST /feedback.html HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-"
        "urlencoded\r\nContent-Length: 20000\r\n\r\nmessage=",
        "POST /telemetry HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token +
            "\r\nContent-Type: application/json\r\nContent-Length: 20000\r\n\r\n{",
        "POST /auth/v1/signup HTTP/1.1\r\nHost: x\r\napikey: " + kAnonKey +
            "\r\nContent-Type: application/json\r\nContent-Length: 20000\r\n\r\n{",
    };
    std::vector<RawConnection> slow_bodies;
    for (int i = 0; i < 64; ++i) {
        slow_bodies.emplace_back(flood_address(50 + i % 8), port);
        ASSERT_TRUE(slow_bodies.back().send_text(heads[i % 3]));
    }
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        while (!stop) {
            for (auto& b : slow_bodies) {
                b.send_text(" ");
            }
            std::this_thread::sleep_for(300ms);
        }
    });
    expect_health_answers("slow bodies from eight addresses");
    stop = true;
    trickle.join();

    // Without a token, telemetry is refused on its headers.
    RawConnection stranger("127.0.0.1", port);
    ASSERT_TRUE(stranger.send_text(
        "POST /telemetry HTTP/1.1\r\nHost: x\r\nContent-Length: 20000\r\n\r\n{"));
    EXPECT_EQ(stranger.receive(kAnswerBound).rfind("HTTP/1.1 401", 0), 0u);

    // A body that arrives whole after its headers is still served.
    const std::string body = R"({"event":"late"})";
    RawConnection late("127.0.0.1", port);
    ASSERT_TRUE(late.send_text("POST /telemetry HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                               token + "\r\nContent-Type: application/json\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n"));
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(late.send_text(body));
    EXPECT_EQ(late.receive(kAnswerBound).rfind("HTTP/1.1 204", 0), 0u);
}

TEST_F(HostileClientsTest, limits_connections_and_cuts_off_slow_and_idle_ones) {
    start({"--max-connections-per-address", "4", "--max-connections", "6"});
    int port = server_->port();
    std::vector<RawConnection> held;
    for (int i = 0; i < 4; ++i) {
        held.emplace_back("127.0.0.2", port);
    }
    RawConnection fifth("127.0.0.2", port);
    const std::string refused = fifth.receive(kAnswerBound);
    EXPECT_EQ(refused.rfind("HTTP/1.1 503", 0), 0u) << refused;
    EXPECT_NE(refused.find("too many connections"), std::string::npos) << refused;
    // Another address is not affected, until the total is reached.
    RawConnection other("127.0.0.3", port);
    ASSERT_TRUE(other.send_text("GET /health HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_NE(other.receive(kAnswerBound, "\"ok\"").find("200 OK"), std::string::npos);
    RawConnection sixth("127.0.0.4", port);
    RawConnection seventh("127.0.0.5", port);
    EXPECT_EQ(seventh.receive(kAnswerBound).rfind("HTTP/1.1 503", 0), 0u);
    held.clear();

    start({"--header-timeout", "1", "--idle-timeout", "1"});
    port = server_->port();

    // Still dripping after the header deadline: answered 408 and closed.
    RawConnection dripper("127.0.0.4", port);
    ASSERT_TRUE(dripper.send_text("GET /health HTTP/1.1\r\n"));
    std::string dripped;
    for (int i = 0; i < 50 && !dripper.closed_by_server(); ++i) {
        dripper.send_text("X-Slow: 1\r\n");
        dripped += dripper.receive(200ms);
    }
    EXPECT_TRUE(dripper.closed_by_server());
    EXPECT_EQ(dripped.rfind("HTTP/1.1 408", 0), 0u) << dripped;

    // Silent connections, new or kept alive, are closed after the idle limit.
    RawConnection silent("127.0.0.5", port);
    EXPECT_EQ(silent.receive(10s), "");
    EXPECT_TRUE(silent.closed_by_server());
    RawConnection kept("127.0.0.5", port);
    ASSERT_TRUE(kept.send_text("GET /health HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_NE(kept.receive(10s).find("200 OK"), std::string::npos);
    EXPECT_TRUE(kept.closed_by_server());
}

TEST_F(HostileClientsTest, refuses_bodies_from_their_headers_before_reading_them) {
    start();
    const int port = server_->port();
    const auto token = new_session()["access_token"].get<std::string>();
    struct Case {
        const char* name;
        std::string head;
        const char* status;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"wrong API key",
         "POST /auth/v1/token?grant_type=password HTTP/1.1\r\napikey: wrong\r\n"
         "Content-Type: application/json\r\nContent-Length: 31000000\r\n",
         "HTTP/1.1 401", "invalid_api_key"},
        {"no API key", "POST /auth/v1/signup HTTP/1.1\r\nContent-Length: 1000\r\n", "HTTP/1.1 401",
         "no_api_key"},
        {"no access token",
         "POST /stt-en HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=b\r\n"
         "Content-Length: 31000000\r\n",
         "HTTP/1.1 401", "access token"},
        {"over the route's limit",
         "POST /chat-en HTTP/1.1\r\nAuthorization: Bearer " + token +
             "\r\nContent-Type: application/json\r\nContent-Length: 2000000\r\n",
         "HTTP/1.1 413", "too large"},
        {"no length", "POST /telemetry HTTP/1.1\r\nTransfer-Encoding: chunked\r\n", "HTTP/1.1 411",
         "Content-Length"},
    };
    for (const Case& c : cases) {
        RawConnection conn("127.0.0.1", port);
        // The headers alone: a server that waited for the body would not answer.
        ASSERT_TRUE(conn.send_text(c.head + "Host: x\r\n\r\n")) << c.name;
        const std::string answer = conn.receive(kAnswerBound * 2);
        EXPECT_EQ(answer.rfind(c.status, 0), 0u) << c.name << ": " << answer;
        EXPECT_NE(answer.find(c.says), std::string::npos) << c.name << ": " << answer;
        EXPECT_TRUE(conn.closed_by_server()) << c.name;
    }

    // A client that asks before sending hears the refusal instead of "100 Continue".
    RawConnection asking("127.0.0.1", port);
    ASSERT_TRUE(asking.send_text(
        "POST /auth/v1/token?grant_type=password HTTP/1.1\r\nHost: x\r\napikey: wrong\r\n"
        "Expect: 100-continue\r\nContent-Length: 31000000\r\n\r\n"));
    EXPECT_EQ(asking.receive(kAnswerBound * 2).rfind("HTTP/1.1 401", 0), 0u);

    // The right key with a small body still works as before.
    auto ok = sign_in("user@example.com", "correct horse");
    EXPECT_TRUE(ok && ok->status == 200) << describe(ok);
}

// Heads whose framing two parsers could read differently (a proxy in front
// and this server) are refused whole, and an oversized head is not served
// however it arrived.
TEST_F(HostileClientsTest, refuses_ambiguous_and_oversized_heads) {
    start();
    const int port = server_->port();
    struct Case {
        const char* name;
        std::string head;
        const char* status;
    };
    const std::vector<Case> cases = {
        {"a space before the colon", "POST /telemetry HTTP/1.1\r\nTransfer-Encoding : chunked\r\n",
         "HTTP/1.1 400"},
        {"a tab before the colon", "GET /health HTTP/1.1\r\nHost\t: x\r\n", "HTTP/1.1 400"},
        {"two different lengths",
         "POST /telemetry HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 40\r\n", "HTTP/1.1 400"},
        {"two lengths in one field", "POST /telemetry HTTP/1.1\r\nContent-Length: 2, 40\r\n",
         "HTTP/1.1 400"},
        {"a folded line", "GET /health HTTP/1.1\r\nX-A: 1\r\n  continued\r\n", "HTTP/1.1 400"},
        {"a 25 KB head, sent at once",
         "GET /health HTTP/1.1\r\nX-Padding: " + std::string(25 * 1024, 'a') + "\r\n",
         "HTTP/1.1 431"},
    };
    for (const Case& c : cases) {
        RawConnection conn("127.0.0.1", port);
        ASSERT_TRUE(conn.send_text(c.head + "Host: x\r\n\r\n")) << c.name;
        const std::string answer = conn.receive(kAnswerBound * 2);
        EXPECT_EQ(answer.rfind(c.status, 0), 0u) << c.name << ": " << answer.substr(0, 200);
        EXPECT_TRUE(conn.closed_by_server()) << c.name;
    }
    // The same head arriving in two parts, the first under the limit.
    const std::string big =
        "GET /health HTTP/1.1\r\nX-Padding: " + std::string(25 * 1024, 'a') + "\r\n\r\n";
    RawConnection parted("127.0.0.1", port);
    ASSERT_TRUE(parted.send_text(big.substr(0, 10'000)));
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(parted.send_text(big.substr(10'000)));
    EXPECT_EQ(parted.receive(kAnswerBound * 2).rfind("HTTP/1.1 431", 0), 0u);

    // The same length twice says one thing, and a head under the limit is
    // served as before.
    RawConnection same("127.0.0.1", port);
    ASSERT_TRUE(
        same.send_text("GET /health HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n"
                       "Content-Length: 0\r\nX-Padding: " +
                       std::string(4 * 1024, 'a') + "\r\nConnection: close\r\n\r\n"));
    EXPECT_EQ(same.receive(kAnswerBound * 2).rfind("HTTP/1.1 200", 0), 0u);
}

// A reader slower than the write deadline but never stalled for that long
// gets the whole answer: the deadline is per write, not per answer.
TEST_F(HostileClientsTest, a_slow_but_steady_reader_gets_the_whole_download) {
    start({"--write-timeout", "1"});
    std::filesystem::create_directories(data_ / "downloads");
    const std::size_t size = 24 * kMiB;
    write_file(data_ / "downloads" / "tavaro_amd64.deb", std::string(size, 'd'));
    RawConnection conn("127.0.0.1", server_->port());
    ASSERT_TRUE(conn.send_text(
        "GET /downloads/tavaro_amd64.deb HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    // About 8 MB/s with a pause of a quarter second between reads: three
    // seconds in all, three times the deadline.
    std::size_t got = 0;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const std::string piece = conn.receive(2s, {}, 2 * kMiB);
        if (piece.empty()) {
            break;
        }
        got += piece.size();
        std::this_thread::sleep_for(250ms);
    }
    EXPECT_GT(std::chrono::steady_clock::now() - start, 2s) << "the reader was not slow";
    EXPECT_GT(got, size) << "the answer was cut off";
}

// Clients that send the whole body before they read (httplib, the app's
// libcurl, a reverse proxy) must hear the refusal rather than a reset from a
// server that closed with their body unread.
TEST_F(HostileClientsTest, a_client_sending_a_refused_body_hears_the_answer) {
    start();
    const auto token = new_session()["access_token"].get<std::string>();
    struct Case {
        const char* name;
        std::string path;
        std::vector<std::pair<std::string, std::string>> headers;
        std::size_t bytes;
        int status;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"wrong API key",
         "/auth/v1/token?grant_type=password",
         {{"apikey", "wrong"}},
         6 * kMiB,
         401,
         "invalid_api_key"},
        {"no API key", "/auth/v1/signup", {}, 6 * kMiB, 401, "no_api_key"},
        {"no access token", "/stt-en", {}, 6 * kMiB, 401, "access token"},
        {"an invalid access token, the largest body",
         "/stt-en",
         {{"Authorization", "Bearer not-a-token"}},
         31 * kMiB,
         401,
         "access token"},
        {"over the route's limit",
         "/chat-en",
         {{"Authorization", "Bearer " + token}},
         3 * kMiB,
         413,
         "too large"},
    };
    for (const Case& c : cases) {
        const std::string body(c.bytes, 'x');

        httplib::Headers headers(c.headers.begin(), c.headers.end());
        auto res = server_->client().Post(c.path, headers, body, "application/octet-stream");
        EXPECT_TRUE(res) << c.name << ", httplib: " << describe(res);
        if (res) {
            EXPECT_EQ(res->status, c.status) << c.name << ", httplib: " << res->body;
            EXPECT_NE(res->body.find(c.says), std::string::npos) << c.name << ": " << res->body;
            EXPECT_EQ(res->get_header_value("Connection"), "close") << c.name;
        }

        net::HttpRequest request;
        request.method = net::HttpRequest::Method::post;
        request.url = server_->url() + c.path;
        request.headers = c.headers;
        request.header("Content-Type", "application/octet-stream");
        request.body = body;
        try {
            const net::HttpResponse answer = net::send(request);
            EXPECT_EQ(answer.status, c.status) << c.name << ", the app's client: " << answer.body;
        } catch (const net::HttpError& e) {
            ADD_FAILURE() << c.name << ", the app's client: " << e.what();
        }
    }
}

TEST_F(HostileClientsTest, memory_stays_flat_while_refused_bodies_are_dropped) {
    start();
    const long before = server_->peak_memory_kib();
    ASSERT_GT(before, 0);
    const std::string body(31 * kMiB, 'x');
    std::vector<std::thread> senders;
    for (int i = 0; i < 16; ++i) {
        senders.emplace_back([&] {
            for (int round = 0; round < 2; ++round) {
                // Whether every answer arrives is the test above; here only
                // what the server holds meanwhile counts.
                server_->client().Post("/stt-en", body, "application/octet-stream");
            }
        });
    }
    for (auto& t : senders) {
        t.join();
    }
    auto health = server_->client().Get("/health");
    ASSERT_TRUE(health && health->status == 200) << describe(health);
    // Sixteen such bodies held at once would be about 500 MB.
    EXPECT_LT(server_->peak_memory_kib() - before, 64 * 1024)
        << "peak memory before " << before << " KiB";
}

TEST_F(HostileClientsTest, feedback_counts_characters_and_limits_posts_per_address) {
    start({"--feedback-limit", "2"});
    // As much as the page's maxlength lets through: 5,000 characters of
    // Hindi, some 15,000 bytes, with line breaks sent as "\r\n".
    std::string hindi;
    for (int i = 0; i < 5000; ++i) {
        hindi += i % 100 == 99 ? "\r\n" : "\u0939";  // ह, three bytes
    }
    auto post = [&](const std::string& message) {
        return server_->client().Post(
            "/feedback.html", httplib::MultipartFormDataItems{{"platform", "linux", "", ""},
                                                              {"email", "", "", ""},
                                                              {"message", message, "", ""}});
    };

    auto page = server_->client().Get("/feedback.html");
    ASSERT_TRUE(page);
    EXPECT_NE(page->body.find("enctype=\"multipart/form-data\""), std::string::npos);

    std::string too_long;
    for (int i = 0; i < 5001; ++i) {
        too_long += "\u0939";
    }
    auto refused = post(too_long);
    ASSERT_TRUE(refused) << describe(refused);
    EXPECT_EQ(refused->status, 400);
    EXPECT_NE(refused->body.find("5000 characters"), std::string::npos);
    // Handed back whole characters, for the user to shorten.
    EXPECT_NE(refused->body.find(too_long.substr(0, 5000 * 3) + "</textarea>"), std::string::npos);

    auto sent = post(hindi);
    ASSERT_TRUE(sent && sent->status == 200) << describe(sent);
    auto second = post("second");
    ASSERT_TRUE(second && second->status == 200) << describe(second);
    auto third = post("the third message");
    ASSERT_TRUE(third) << describe(third);
    EXPECT_EQ(third->status, 429);
    EXPECT_TRUE(third->has_header("Retry-After"));
    EXPECT_NE(third->body.find("the third message</textarea>"), std::string::npos);

    const auto listed = run_server_command(admin({"feedback"}));
    // The listing keeps each entry on one line: a space for each line break byte.
    std::string listed_hindi = hindi;
    std::replace(listed_hindi.begin(), listed_hindi.end(), '\r', ' ');
    std::replace(listed_hindi.begin(), listed_hindi.end(), '\n', ' ');
    EXPECT_NE(listed.out.find(listed_hindi), std::string::npos) << listed.out.substr(0, 400);
    EXPECT_EQ(listed.out.find("the third message"), std::string::npos);
}

}  // namespace
}  // namespace tavaro::test
