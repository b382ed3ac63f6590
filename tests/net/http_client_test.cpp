// The HTTP client against a real server on the loopback interface.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "net/http_client.h"
#include "support/temp_dir.h"
#include "support/test_http_server.h"

using namespace tavaro;
using namespace std::chrono_literals;
using net::FormPart;
using net::HttpError;
using net::HttpRequest;

namespace {

// A port nothing listens on: bound once by a server that is then gone.
std::string dead_url() {
    // Kept outside the inner block, whose end destroys the server and frees the port before the
    // address is put together.
    int port = 0;
    {
        test::TestHttpServer gone;
        port = gone.port();
    }
    return "http://127.0.0.1:" + std::to_string(port);
}

// Catches only HttpError, so an exception of another type fails the test on its own. If the
// request succeeds, ADD_FAILURE marks the test as failed, and the value returned after it cannot
// hide that, even where bad_request is the expected kind.
HttpError::Kind failure_kind(const HttpRequest& request, std::string* text = nullptr) {
    try {
        net::send(request);
    } catch (const HttpError& e) {
        if (text != nullptr) {
            *text = e.what();
        }
        return e.kind();
    }
    ADD_FAILURE() << "request did not fail";
    return HttpError::Kind::bad_request;
}

}  // namespace

TEST(HttpClient, returns_every_status_and_raises_only_when_asked) {
    test::TestHttpServer server;
    struct Case {
        int status;
        bool ok;
    };
    // 299 probes the upper end of the successful range. The error codes must come back from send
    // as ordinary responses; only raise_for_status turns them into exceptions.
    for (const Case c : {Case{200, true}, Case{204, true}, Case{299, true}, Case{401, false},
                         Case{404, false}, Case{500, false}}) {
        // A 204 answer has no body in HTTP, hence the empty text for that one case.
        server.answer("/x", {c.status, c.status == 204 ? "" : "body-" + std::to_string(c.status)});
        const auto response = net::send(HttpRequest::get(server.url() + "/x", 5s));
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.ok(), c.ok) << c.status;
        if (c.ok) {
            EXPECT_NO_THROW(response.raise_for_status());
        } else {
            try {
                response.raise_for_status();
                // ADD_FAILURE records the failure without throwing, so the catch below cannot
                // swallow it.
                ADD_FAILURE() << "no error for " << c.status;
            } catch (const HttpError& e) {
                EXPECT_EQ(e.kind(), HttpError::Kind::status);
                EXPECT_EQ(e.status(), c.status);
                EXPECT_NE(std::string(e.what()).find("HTTP " + std::to_string(c.status)),
                          std::string::npos)
                    << e.what();
            }
        }
    }
    EXPECT_EQ(server.requests("/x").at(0).method, "GET");
}

TEST(HttpClient, posts_json_with_headers) {
    test::TestHttpServer server;
    server.answer("/chat", {200, R"({"ok": true})"});
    auto request = HttpRequest::post_json(server.url() + "/chat?a=1",
                                          {{"model", "m"}, {"temperature", 0.0}}, 5s);
    request.header("X-Extra", "yes");
    const auto response = net::send(request);
    EXPECT_TRUE(response.json().at("ok").get<bool>());

    const auto r = server.requests("/chat").at(0);
    EXPECT_EQ(r.method, "POST");
    // The answer was set up for "/chat" alone, so the server matches on the path and keeps the
    // query apart.
    EXPECT_EQ(r.query, "a=1");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    // Sent as "X-Extra" and looked up in lower case, since HTTP header names ignore case.
    EXPECT_EQ(r.header("x-extra"), "yes");
    EXPECT_EQ(r.json, (nlohmann::json{{"model", "m"}, {"temperature", 0.0}}));
    // libcurl can add "Expect: 100-continue" to a POST and then hold back the body until the
    // server replies; this client must not send it.
    EXPECT_FALSE(r.has_header("Expect"));
}

TEST(HttpClient, uploads_multipart_files_and_fields) {
    test::TestHttpServer server;
    server.answer("/stt", {200, "{}"});
    test::TempDir dir;
    // The length is given because the text holds zero bytes: 4 for RIFF, 4 zeros, 4 for WAVE and 2
    // more make 14. Without it the string would end after "RIFF", and the test would no longer
    // show that binary data arrives whole.
    const std::string wav_bytes("RIFF\0\0\0\0WAVE\xff\x00", 14);
    test::write_file(dir / "chunk.wav", wav_bytes);
    const std::string memory_bytes("\x01\x00\x02", 3);

    net::send(HttpRequest::post_multipart(
        server.url() + "/stt",
        {net::FormPart::file_from_disk("file", "input.wav", "audio/wav", dir / "chunk.wav"),
         net::FormPart::file("extra", "blob.bin", "application/octet-stream", memory_bytes),
         net::FormPart::field("model", "saaras:v3"), net::FormPart::field("mode", "translate")},
        5s));

    const auto r = server.requests("/stt").at(0);
    const auto& file = r.part("file");
    // The server sees the name given for the upload, not chunk.wav, the name on disk.
    EXPECT_EQ(file.file_name, "input.wav");
    EXPECT_EQ(file.content_type, "audio/wav");
    EXPECT_EQ(file.bytes, wav_bytes);
    EXPECT_EQ(r.part("extra").bytes, memory_bytes);
    EXPECT_EQ(r.part("extra").file_name, "blob.bin");
    EXPECT_EQ(r.fields.at("model"), "saaras:v3");
    EXPECT_EQ(r.fields.at("mode"), "translate");
    // Parts with a file name are kept apart from plain fields, so a file must not turn up as text.
    EXPECT_EQ(r.fields.count("file"), 0u);
}

TEST(HttpClient, a_missing_upload_file_fails_before_sending) {
    test::TestHttpServer server;
    std::string text;
    // The request is built before failure_kind enters its try block, so naming a missing file must
    // not throw yet; the error has to come out of send.
    EXPECT_EQ(failure_kind(HttpRequest::post_multipart(
                               server.url() + "/stt",
                               {net::FormPart::file_from_disk("file", "input.wav", "audio/wav",
                                                              "/nonexistent/chunk.wav")},
                               5s),
                           &text),
              HttpError::Kind::bad_request);
    EXPECT_NE(text.find("/nonexistent/chunk.wav"), std::string::npos) << text;
    EXPECT_EQ(server.count(), 0u);
}

TEST(HttpClient, failures_carry_curls_text_and_never_credentials) {
    test::TestHttpServer server;
    // The answer takes 3 s against a limit of 300 ms, so the time-out comes first by a wide
    // margin.
    server.answer("/slow", {200, "late", 3s});
    server.answer("/big", {200, std::string(10'000, 'x')});

    struct Case {
        const char* name;
        HttpRequest request;
        HttpError::Kind kind;
        const char* expected_text;
    };
    HttpRequest slow = HttpRequest::get(server.url() + "/slow", 300ms);
    HttpRequest big = HttpRequest::get(server.url() + "/big", 5s);
    // The body of 10,000 bytes is ten times this limit, and the error text has to name the limit.
    big.max_response_bytes = 1000;
    HttpRequest refused = HttpRequest::post_json(dead_url() + "/auth", {{"k", "v"}}, 5s);
    std::vector<Case> cases{
        {"timeout", slow, HttpError::Kind::timeout, "Timeout"},
        {"too large", big, HttpError::Kind::too_large, "larger than 1000 bytes"},
        {"refused", refused, HttpError::Kind::network, "connect"},
    };
    for (auto& c : cases) {
        // Both headers go on each request, so every kind of failure has a secret at hand that its
        // text could repeat. The address, in contrast, has to appear.
        c.request.header("Authorization", "Bearer access-SECRET");
        c.request.header("apikey", "anon-SECRET");
        std::string text;
        EXPECT_EQ(failure_kind(c.request, &text), c.kind) << c.name;
        EXPECT_NE(text.find(c.expected_text), std::string::npos) << c.name << ": " << text;
        EXPECT_NE(text.find(c.request.url), std::string::npos) << c.name << ": " << text;
        EXPECT_EQ(text.find("SECRET"), std::string::npos) << c.name << ": " << text;
    }
}

TEST(HttpClient, a_malformed_json_answer_is_not_quoted_in_the_error) {
    test::TestHttpServer server;
    // The body breaks off inside the string, before the closing quote and brace. The parse errors
    // of nlohmann::json quote the last text read, which here would be the token, so that message
    // must not be passed on.
    server.answer("/t", {200, R"({"access_token": "tok-SECRET)"});
    const auto response = net::send(HttpRequest::get(server.url() + "/t", 5s));
    try {
        (void)response.json();
        ADD_FAILURE() << "parsed a broken body";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.kind(), HttpError::Kind::bad_body);
        EXPECT_EQ(std::string(e.what()).find("SECRET"), std::string::npos) << e.what();
    }
}

TEST(HttpClient, redirects_are_followed_only_when_asked) {
    test::TestHttpServer server;
    server.answer("/old", test::ScriptedAnswer(302).with_header("Location", "/new"));
    server.answer("/new", {200, "moved"});
    auto request = HttpRequest::get(server.url() + "/old", 5s);
    // Redirects are off unless asked for, and the 302 comes back as a normal response and not as
    // an error. The same request is then sent again with only the flag changed.
    EXPECT_EQ(net::send(request).status, 302);
    request.follow_redirects = true;
    const auto response = net::send(request);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "moved");
}

TEST(HttpClient, refuses_a_certificate_no_authority_vouches_for) {
    // No trusted_ca_pem is set on the request, so nothing vouches for the self-signed certificate.
    // The connection has to fail during the handshake, and the count of 0 shows that no request
    // got through.
    test::TestHttpServer server(test::TestHttpServer::Transport::self_signed_tls);
    server.answer("/release.json", {200, "{}"});
    std::string text;
    EXPECT_EQ(failure_kind(HttpRequest::get(server.url() + "/release.json", 5s), &text),
              HttpError::Kind::network);
    EXPECT_NE(text.find("certificate"), std::string::npos) << text;
    EXPECT_EQ(server.count(), 0u);
}

namespace {

// Every kind of request the app sends, one after another as a dictation
// does, each on its own easy handle: all on one TCP connection, and so with
// at most one TLS handshake.
void expect_one_connection(test::TestHttpServer::Transport transport) {
    test::TestHttpServer server(transport, 2s);
    server.answer("/health", {200, "{}"});
    server.answer("/stt-en", {200, R"({"transcript":"hi"})"});
    // Switches from GET to a multipart upload, to JSON and back to GET, so a change of method or
    // body type must not cost a new connection.
    std::vector<HttpRequest> requests = {
        HttpRequest::get(server.url() + "/health", 5s),
        HttpRequest::post_multipart(
            server.url() + "/stt-en",
            {FormPart::file("file", "input.wav", "audio/wav", std::string(32000, 'x'))}, 5s),
        HttpRequest::post_json(server.url() + "/stt-en", {{"a", 1}}, 5s),
        HttpRequest::get(server.url() + "/health", 5s),
    };
    for (auto& r : requests) {
        // Over TLS the server's own certificate has to be trusted here, or the request would be
        // refused as in the test above.
        r.trusted_ca_pem = server.certificate_pem();
        EXPECT_EQ(net::send(r).status, 200);
    }
    // Checked before the connections, so that the single connection stands for all four requests
    // and not for fewer that arrived.
    EXPECT_EQ(server.count(), requests.size());
    EXPECT_EQ(server.connections(), 1u);
}

}  // namespace

TEST(HttpClient, requests_to_one_host_share_one_kept_alive_connection) {
    expect_one_connection(test::TestHttpServer::Transport::plain);
}

TEST(HttpClient, requests_to_one_tls_host_pay_one_handshake) {
    expect_one_connection(test::TestHttpServer::Transport::self_signed_tls);
}

TEST(HttpClient, only_web_addresses_are_fetched) {
    std::string text;
    // libcurl can read file: addresses by itself, so the client has to limit the schemes;
    // otherwise this would return the contents of a local file.
    EXPECT_EQ(failure_kind(HttpRequest::get("file:///etc/hostname", 5s), &text),
              HttpError::Kind::network);
}

TEST(HttpClient, sends_from_many_threads_at_once) {
    test::TestHttpServer server;
    // The delay of 300 ms keeps each request open long enough for the others to overlap it; with
    // instant answers the threads might simply take turns.
    server.answer("/p", {200, "pong", 300ms});
    constexpr int kThreads = 8;
    std::atomic<int> answered{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] {
            // An exception that leaves a thread's function ends the whole program. It is dropped
            // here and shows up as a missing count in `answered`.
            try {
                // Even one after another, eight answers of 300 ms take about 2.4 s, far below the
                // 20 s limit. Queued requests would thus still succeed, and only the overlap check
                // at the end would notice.
                if (net::send(HttpRequest::get(server.url() + "/p", 20s)).body == "pong") {
                    ++answered;
                }
            } catch (const std::exception&) {
            }
        });
    }
    for (auto& t : threads) {
        // The threads use the server and the counter by reference, so all must be finished before
        // the checks and before those go out of scope.
        t.join();
    }
    EXPECT_EQ(answered.load(), kThreads);
    EXPECT_EQ(server.count("/p"), static_cast<std::size_t>(kThreads));
    // One handle per request: the requests overlap rather than queue.
    EXPECT_GE(server.max_in_flight(), 2);
}
