/*
 * Points the server's speech and chat routes at a small HTTP server inside the test process and
 * checks both directions: what is forwarded, and what the caller gets back. A test sets the reply
 * with answer, sends its request to the real server, then reads what arrived with last. The fake
 * has to exist before the server starts, because its port is part of the start options. Requests
 * arrive on other threads than the test's, so replies and records share one mutex. A last test
 * covers an upstream that refuses connections.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "server/server_fixture.h"

namespace tavaro::test {
namespace {

// A stand-in for the OpenAI-compatible and form-based upstream services:
// records each request and answers with a status and body set by the test.
class FakeUpstream final {
  public:
    // One request, copied into strings so that it outlives the httplib objects. Form parts go to
    // fields, except the one named "file"; a header that was not sent is an empty string.
    struct Seen {
        std::string path;
        std::string authorization;
        std::string api_key_header;
        std::map<std::string, std::string> fields;
        std::string file_name;
        std::string file_content;
        std::string body;
    };

    // Binding happens here and not in the thread, so the port is known, and url can be used, as
    // soon as the constructor returns.
    FakeUpstream() {
        auto handler = [this](const httplib::Request& req, httplib::Response& res) {
            // Held for the whole handler, so a request gets a status and body that were set
            // together and is on record before its reply goes out.
            std::lock_guard lock(mutex_);
            Seen s;
            s.path = req.path;
            s.authorization = req.get_header_value("Authorization");
            s.api_key_header = req.get_header_value("api-subscription-key");
            for (const auto& [name, part] : req.files) {
                if (name == "file") {
                    s.file_name = part.filename;
                    s.file_content = part.content;
                } else {
                    s.fields[name] = part.content;
                }
            }
            s.body = req.body;
            seen_.push_back(s);
            res.status = status_;
            res.set_content(body_, "application/json");
        };
        // Matches every path, so a request to a wrong one is recorded and shows up in the path
        // check instead of ending as a 404.
        svr_.Post(R"(/.*)", handler);
        port_ = svr_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { svr_.listen_after_bind(); });
    }
    // stop makes listen_after_bind return; without it the join would wait for ever. The join in
    // turn keeps the thread from using members that are being destroyed.
    ~FakeUpstream() {
        svr_.stop();
        thread_.join();
    }

    // The reply stays in force for every later request, whatever its path, until the next call.
    void answer(int status, std::string body) {
        std::lock_guard lock(mutex_);
        status_ = status;
        body_ = std::move(body);
    }
    // Returns a copy, so the caller can read it without the lock. With nothing recorded it is an
    // empty Seen, which fails the comparisons instead of reading past an empty vector.
    Seen last() {
        std::lock_guard lock(mutex_);
        return seen_.empty() ? Seen{} : seen_.back();
    }
    std::string url(const std::string& prefix) const {
        return "http://127.0.0.1:" + std::to_string(port_) + prefix;
    }

  private:
    httplib::Server svr_;
    int port_ = 0;
    std::thread thread_;
    // Guards seen_, status_ and body_.
    std::mutex mutex_;
    std::vector<Seen> seen_;
    int status_ = 200;
    std::string body_ = "{}";
};

class UpstreamTest : public ServerTest {
  protected:
    void SetUp() override {
        // Two kinds of URL are given: the English speech and chat ones are bases that get a path
        // added, while --stt-upstream-url is used as it stands. The first ends in a slash, which
        // must not come out doubled. Each route has a key of its own, so a mix-up shows in the
        // header checks.
        start({"--stt-en-backend", "upstream", "--stt-en-upstream-url", up_.url("/openai/v1/"),
               "--stt-en-model", "whisper-test", "--stt-upstream-url", up_.url("/speech-to-text"),
               "--stt-key-header", "api-subscription-key", "--llm-backend", "upstream",
               "--llm-upstream-url", up_.url("/v1"), "--llm-model-primary", "big-model",
               "--llm-model-rescue", "small-model"},
              {"TAVARO_STT_EN_API_KEY=groq-key", "TAVARO_STT_API_KEY=sarvam-key",
               "TAVARO_LLM_API_KEY=llm-key"});
        token_ = new_session().value("access_token", "");
    }

    // Built with the fixture, before SetUp runs, so its port is there when the options are put
    // together.
    FakeUpstream up_;
    std::string token_;
};

TEST_F(UpstreamTest, stt_en_asks_for_verbose_json_and_maps_language_and_no_speech) {
    up_.answer(200, R"({"text":" Hello there. ","language":"English","segments":[
        {"start":0.0,"end":3.0,"no_speech_prob":0.1},{"start":3.0,"end":4.0,"no_speech_prob":0.9}]})");
    const std::string wav = silent_wav(16000, 0.2);
    auto res = post_audio("/stt-en", token_, wav);
    ASSERT_TRUE(res && res->status == 200) << describe(res);

    auto seen = up_.last();
    EXPECT_EQ(seen.path, "/openai/v1/audio/transcriptions");
    EXPECT_EQ(seen.authorization, "Bearer groq-key");
    EXPECT_EQ(seen.fields["model"], "whisper-test");
    EXPECT_EQ(seen.fields["response_format"], "verbose_json");
    EXPECT_EQ(seen.file_name, "input.wav");
    // The recording has to reach the upstream byte for byte.
    EXPECT_EQ(seen.file_content, wav);

    const auto j = nlohmann::json::parse(res->body);
    // The text passes through with its outer spaces, while the language name is lower-cased.
    EXPECT_EQ(j.value("transcript", ""), " Hello there. ");
    EXPECT_EQ(j.value("language", ""), "english");
    // 3 s at 0.1 and 1 s at 0.9 give (0.3 + 0.9) / 4 = 0.3, where a plain mean would give 0.5.
    EXPECT_NEAR(j.value("no_speech_prob", -1.0), 0.3, 1e-9);  // weighted by segment length
}

TEST_F(UpstreamTest, stt_forwards_the_form_fields_and_its_key_header) {
    up_.answer(200, R"({"request_id":"r1","transcript":"नमस्ते","language_code":"hi-IN"})");
    auto res = post_audio("/stt", token_, silent_wav(16000, 0.2),
                          {{"model", "saaras:v3", "", ""},
                           {"language_code", "hi-IN", "", ""},
                           {"mode", "translate", "", ""}});
    ASSERT_TRUE(res && res->status == 200) << describe(res);
    auto seen = up_.last();
    EXPECT_EQ(seen.path, "/speech-to-text");
    EXPECT_EQ(seen.api_key_header, "sarvam-key");
    // With --stt-key-header the key travels in that header alone; neither it nor the user's token
    // may appear as a bearer.
    EXPECT_EQ(seen.authorization, "");
    EXPECT_EQ(seen.fields["model"], "saaras:v3");
    EXPECT_EQ(seen.fields["language_code"], "hi-IN");
    EXPECT_EQ(seen.fields["mode"], "translate");
    EXPECT_EQ(nlohmann::json::parse(res->body).value("transcript", ""), "नमस्ते");
}

TEST_F(UpstreamTest, chat_maps_the_model_names_and_keeps_the_request) {
    up_.answer(200, R"({"choices":[{"message":{"role":"assistant","content":"Polished."}}]})");
    for (const auto& [app_model, real_model] :
         {std::pair{"groq-primary", "big-model"}, std::pair{"groq-rescue", "small-model"}}) {
        auto res = chat(token_, "polish me", app_model);
        ASSERT_TRUE(res && res->status == 200) << describe(res);
        EXPECT_EQ(nlohmann::json::parse(res->body)["choices"][0]["message"].value("content", ""),
                  "Polished.");
        auto seen = up_.last();
        EXPECT_EQ(seen.path, "/v1/chat/completions");
        EXPECT_EQ(seen.authorization, "Bearer llm-key");
        const auto body = nlohmann::json::parse(seen.body);
        // The app's fixed name must be replaced by the configured one: groq-primary goes out as
        // big-model.
        EXPECT_EQ(body.value("model", ""), real_model);
        // The fallbacks here and below differ from the expected values, so a dropped field fails
        // too.
        EXPECT_EQ(body.value("max_tokens", 0), 128);
        EXPECT_EQ(body.value("temperature", -1.0), 0.0);
        // An assertion, not an expectation, because the next lines index both messages and body is
        // const, where a missing element is undefined behaviour.
        ASSERT_EQ(body["messages"].size(), 2u);
        EXPECT_EQ(body["messages"][0].value("role", ""), "system");
        EXPECT_EQ(body["messages"][1].value("content", ""),
                  "<raw_transcript>polish me</raw_transcript>");
    }
}

TEST_F(UpstreamTest, capabilities_report_every_route_as_real) {
    auto res = server_->client().Get("/capabilities");
    ASSERT_TRUE(res && res->status == 200) << describe(res);
    const auto j = nlohmann::json::parse(res->body);
    for (const char* route : {"/stt-en", "/stt", "/chat-en"}) {
        EXPECT_EQ(j["routes"][route].value("backend", ""), "upstream") << route;
        EXPECT_TRUE(j["routes"][route].value("real", false)) << route;
    }
    // Translate counts as available here because /stt has an upstream; in the recipe test below it
    // has none, and the mode is false.
    for (const char* mode : {"transcribe", "clean", "translate", "polish"}) {
        EXPECT_TRUE(j["modes"].value(mode, false)) << mode;
    }
}

// The README's recipe for one OpenAI-compatible service (hosted or on the
// user's own machine) behind both speech and chat, flag for flag; only the
// address differs.
class ReadmeRecipeTest : public ServerTest {
  protected:
    FakeUpstream up_;
};

TEST_F(ReadmeRecipeTest, one_openai_compatible_service_serves_speech_and_chat) {
    const std::string base = up_.url("/v1");
    // Both routes get the same base, this time without a trailing slash, and the paths must come
    // out in the same form.
    start({"--stt-en-backend", "upstream", "--stt-en-upstream-url", base, "--stt-en-model",
           "whisper-1", "--llm-backend", "upstream", "--llm-upstream-url", base,
           "--llm-model-primary", "gpt-4o-mini", "--llm-model-rescue", "gpt-4o-mini"},
          {"TAVARO_STT_EN_API_KEY=sk-test", "TAVARO_LLM_API_KEY=sk-test"});
    const std::string token = new_session().value("access_token", "");

    // This reply has no segments, so there is nothing to work no_speech_prob out from, and the
    // request must still succeed.
    up_.answer(200, R"({"text":"hello there","language":"english"})");
    auto res = post_audio("/stt-en", token, silent_wav(16000, 0.2));
    ASSERT_TRUE(res && res->status == 200) << describe(res);
    EXPECT_EQ(up_.last().path, "/v1/audio/transcriptions");
    EXPECT_EQ(up_.last().fields["model"], "whisper-1");

    // The fake does not look at the path, so the speech reply has to be replaced before the chat
    // request.
    up_.answer(200, R"({"choices":[{"message":{"role":"assistant","content":"Hello there."}}]})");
    res = chat(token, "hello there");
    ASSERT_TRUE(res && res->status == 200) << describe(res);
    EXPECT_EQ(up_.last().path, "/v1/chat/completions");
    // Both model options name the same model, so this holds for either of the app's names.
    EXPECT_EQ(nlohmann::json::parse(up_.last().body).value("model", ""), "gpt-4o-mini");

    const auto caps = nlohmann::json::parse(server_->client().Get("/capabilities")->body);
    // Compares the whole object, so a mode too many fails as well as a wrong value.
    EXPECT_EQ(caps["modes"],
              (nlohmann::json{
                  {"transcribe", true}, {"clean", true}, {"translate", false}, {"polish", true}}));
}

TEST_F(UpstreamTest, upstream_failures_map_to_statuses_the_app_understands) {
    // Only 429 passes through unchanged. Other upstream errors, and a 200 whose body cannot be
    // used, become 502. The bodies fit neither route, so each case serves for both.
    const struct {
        int upstream_status;
        const char* upstream_body;
        int expected;
    } cases[] = {
        {429, R"({"error":"slow down"})", 429},
        {500, R"({"error":"boom"})", 502},
        {401, R"({"error":"bad key"})", 502},  // our key, not the user's token: never 401
        {200, "not json", 502},
        {200, R"({"unexpected":true})", 502},
    };
    for (const auto& c : cases) {
        up_.answer(c.upstream_status, c.upstream_body);
        auto chat_res = chat(token_, "x");
        // Stops the test when no reply came at all, since the next line dereferences the result.
        ASSERT_TRUE(chat_res);
        EXPECT_EQ(chat_res->status, c.expected)
            << "chat, upstream " << c.upstream_status << " " << c.upstream_body;
        auto stt_res = post_audio("/stt-en", token_, silent_wav(16000, 0.2));
        ASSERT_TRUE(stt_res);
        EXPECT_EQ(stt_res->status, c.expected)
            << "stt-en, upstream " << c.upstream_status << " " << c.upstream_body;
        // The status is not enough: each failure must also carry a non-empty error text.
        EXPECT_NE(nlohmann::json::parse(stt_res->body, nullptr, false).value("error", ""), "");
    }
}

TEST(UpstreamDown, an_unreachable_upstream_is_a_502) {
    // Declared before the server process, so it is destroyed after it and the folder outlasts the
    // process object.
    TempDir data;
    // A port bound but never listened on refuses connections, and stays ours
    // for the whole test.
    const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(sock, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still 0 from the zeroed struct, which asks the system for a free one;
    // getsockname then tells which it was.
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const int dead_port = ntohs(addr.sin_port);
    ServerProcess s({"--data", data.path().string(), "--llm-backend", "upstream",
                     "--llm-upstream-url", "http://127.0.0.1:" + std::to_string(dead_port)});
    auto cli = s.client();
    // There is no ServerTest fixture here, so the test signs up by itself to get a token.
    auto up =
        cli.Post("/auth/v1/signup", {{"apikey", kAnonKey}},
                 R"({"email":"d@example.com","password":"correct horse"})", "application/json");
    ASSERT_TRUE(up && up->status == 200) << describe(up);
    const std::string token = nlohmann::json::parse(up->body).value("access_token", "");
    auto res = cli.Post("/chat-en", {{"Authorization", "Bearer " + token}},
                        R"({"model":"groq-primary","messages":[{"role":"user","content":"x"}]})",
                        "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 502);
    // A 502 also stands for an unusable reply, so the text has to show that the connection was
    // what failed.
    EXPECT_NE(res->body.find("not reachable"), std::string::npos) << res->body;
    ::close(sock);
}

}  // namespace
}  // namespace tavaro::test
