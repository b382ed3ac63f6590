// The proxy server's addresses and the resend-once-after-401 rule.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "net/proxy_server.h"
#include "support/test_http_server.h"

using namespace tavaro;
using namespace std::chrono_literals;
using net::ProxyServer;

TEST(ProxyServer, base_url_drops_trailing_slashes_and_defaults_to_the_local_server) {
    struct Case {
        const char* configured;
        const char* expected;
    };
    for (const Case c :
         {Case{"", "http://127.0.0.1:8787"}, Case{"https://proxy.example", "https://proxy.example"},
          Case{"https://proxy.example/", "https://proxy.example"},
          Case{"https://proxy.example/api///", "https://proxy.example/api"}}) {
        EXPECT_EQ(net::proxy_base_url(c.configured), c.expected) << c.configured;
    }
    EXPECT_EQ(ProxyServer("http://h:1/").url(net::kSttEn), "http://h:1/stt-en");
}

// Pins the endpoint constants together with the requests built from them, because a changed path
// or time-out would otherwise show up only against a live server. Health differs from the other
// four rows: it is a GET and needs no token.
TEST(ProxyServer, endpoints_have_their_methods_time_outs_and_token_rules) {
    using M = net::HttpRequest::Method;
    struct Case {
        net::ProxyEndpoint endpoint;
        const char* path;
        M method;
        std::chrono::milliseconds timeout;
        bool token;
    };
    const ProxyServer proxy("http://h");
    for (const Case& c : {Case{net::kSttEn, "/stt-en", M::post, 60s, true},
                          Case{net::kStt, "/stt", M::post, 60s, true},
                          Case{net::kChatEn, "/chat-en", M::post, 30s, true},
                          Case{net::kTelemetry, "/telemetry", M::post, 5s, true},
                          Case{net::kHealth, "/health", M::get, 10s, false}}) {
        EXPECT_STREQ(c.endpoint.path, c.path);
        const auto request = proxy.request(c.endpoint);
        EXPECT_EQ(request.url, std::string("http://h") + c.path);
        EXPECT_EQ(request.method, c.method) << c.path;
        EXPECT_EQ(request.timeout, c.timeout) << c.path;
        EXPECT_EQ(c.endpoint.needs_token, c.token) << c.path;
    }
}

namespace {

// Stands in for the account as the giver of tokens and remembers how it was asked. The source
// holds a pointer to this object, so the log must outlive the source made from it.
struct TokenLog {
    std::vector<bool> calls;  // the forced flag of each call
    std::vector<std::string> tokens{"t0", "t1", "t2"};
    bool fail_forced = false;

    net::TokenSource source() {
        return [this](bool forced) {
            // The call is noted before the possible throw, so a failed renewal is counted as well.
            calls.push_back(forced);
            if (forced && fail_forced) {
                throw std::runtime_error("Auth token expired");
            }
            // The call was already added above, so the first call reads index 0 and gets "t0", and
            // the forced second call gets "t1". A fourth call would throw from at().
            return tokens.at(calls.size() - 1);
        };
    }
};

}  // namespace

TEST(ProxyServer, a_401_renews_once_and_resends_the_identical_request) {
    struct Case {
        const char* name;
        std::vector<int> statuses;
        int final_status;
        std::size_t requests;
        std::vector<bool> token_calls;
    };
    // "Refused twice" scripts a 200 that must never be fetched: the run ends at 401 after two
    // requests, which proves that the renewal happens once and is not a loop. A 500 causes neither
    // a renewal nor a second request.
    for (const Case& c : {Case{"accepted", {200}, 200, 1, {false}},
                          Case{"refused once", {401, 200}, 200, 2, {false, true}},
                          Case{"refused twice", {401, 401, 200}, 401, 2, {false, true}},
                          Case{"other failure", {500, 200}, 500, 1, {false}}}) {
        test::TestHttpServer server;
        std::vector<test::ScriptedAnswer> answers;
        for (int s : c.statuses) {
            answers.push_back({s, R"({"transcript":"hi"})"});
        }
        server.script("/stt", answers);
        const ProxyServer proxy(server.url());
        TokenLog tokens;
        const auto response = ProxyServer::send_with_token(
            proxy.multipart_request(net::kStt,
                                    {net::FormPart::file("file", "input.wav", "audio/wav", "RIFF"),
                                     net::FormPart::field("mode", "transcribe")}),
            tokens.source());

        EXPECT_EQ(response.status, c.final_status) << c.name;
        EXPECT_EQ(tokens.calls, c.token_calls) << c.name;
        const auto requests = server.requests("/stt");
        ASSERT_EQ(requests.size(), c.requests) << c.name;
        // Request i must carry token i, so the second one shows "t1", while the file bytes, file
        // name and form field are unchanged. A body used up by the first send would fail here.
        for (std::size_t i = 0; i < requests.size(); ++i) {
            EXPECT_EQ(requests[i].header("Authorization"), "Bearer " + tokens.tokens[i]) << c.name;
            EXPECT_EQ(requests[i].part("file").bytes, "RIFF") << c.name;
            EXPECT_EQ(requests[i].part("file").file_name, "input.wav") << c.name;
            EXPECT_EQ(requests[i].fields.at("mode"), "transcribe") << c.name;
        }
    }
}

TEST(ProxyServer, a_failed_renewal_fails_the_request_without_resending) {
    test::TestHttpServer server;
    server.answer("/chat-en", {401, "{}"});
    const ProxyServer proxy(server.url());
    TokenLog tokens;
    tokens.fail_forced = true;
    // The first call returns "t0", the server answers 401, and the forced call then throws. That
    // exception must reach the caller in place of the 401 response.
    EXPECT_THROW(ProxyServer::send_with_token(proxy.json_request(net::kChatEn, {{"model", "m"}}),
                                              tokens.source()),
                 std::runtime_error);
    EXPECT_EQ(server.count("/chat-en"), 1u);
    EXPECT_EQ(server.requests("/chat-en").at(0).json, (nlohmann::json{{"model", "m"}}));
}

TEST(ProxyServer, health_goes_without_a_token) {
    test::TestHttpServer server;
    server.answer("/health", {200, "ok"});
    // The added slash checks that the request still arrives at "/health" and not at "//health".
    const ProxyServer proxy(server.url() + "/");
    net::send(proxy.request(net::kHealth));
    const auto r = server.requests("/health").at(0);
    EXPECT_EQ(r.method, "GET");
    EXPECT_FALSE(r.has_header("Authorization"));
}
