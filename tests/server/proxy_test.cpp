/*
 * Runs a server through the ServerTest fixture and checks its HTTP paths from outside: who is let
 * in, which bodies are refused, how chat is limited per user and what telemetry is kept. Tests
 * that need a user take an access token from new_session() and send it as a Bearer header. The
 * token test also signs tokens of its own with the key read from the server's data folder. The
 * telemetry tests post events and then run the `telemetry` command to see what was stored.
 */
#include <fstream>

#include "server/jwt.h"
#include "server/server_fixture.h"

namespace tavaro::test {
namespace {

using server::AccessClaims;
using server::base64url_encode;
using server::ServerSecret;
using server::sign_access_token;

class ProxyTest : public ServerTest {
  protected:
    // The limit is small enough to reach with a few requests, and an hour's window is long against
    // the run time of a test, so the count does not lapse halfway. Any test here that sends valid
    // chat requests has three per user.
    void SetUp() override { start({"--chat-rate-limit", "3", "--chat-rate-window", "3600"}); }

    // Reads the signing key as raw bytes from the data folder, so a test can sign tokens that the
    // running server accepts. It needs start() to have run first, which SetUp does.
    ServerSecret stored_secret() {
        ServerSecret s{};
        std::ifstream in(data_ / "server_secret", std::ios::binary);
        in.read(reinterpret_cast<char*>(s.data()), static_cast<std::streamsize>(s.size()));
        // A short read sets the fail bit just as a missing file does, so this catches both. EXPECT
        // lets the function go on, and the bytes that were not read stay zero.
        EXPECT_TRUE(in) << "server_secret unreadable";
        return s;
    }

    // Sends each proxy path with the given Authorization header value (or
    // none) and returns the statuses.
    std::vector<std::pair<std::string, int>> statuses_with(const std::string& authorization) {
        httplib::Headers h;
        // An empty string leaves the header out altogether, which is a different request from one
        // with an empty header value.
        if (!authorization.empty()) {
            h.emplace("Authorization", authorization);
        }
        auto cli = server_->client();
        // A complete, readable form with half a second of silence, so that a refusal cannot be put
        // down to the upload. Both speech paths get the same form.
        const httplib::MultipartFormDataItems wav = {
            {"file", silent_wav(16000, 0.5), "input.wav", "audio/wav"},
            {"model", "saaras:v3", "", ""},
            {"language_code", "hi-IN", "", ""},
            {"mode", "transcribe", "", ""}};
        std::vector<std::pair<std::string, int>> out;
        // A request that got no answer is recorded as -1, which is no HTTP status, so the empty
        // result is never dereferenced and a comparison with 401 fails under the path's name.
        auto record = [&](const char* path, httplib::Result r) {
            out.emplace_back(path, r ? r->status : -1);
        };
        record("/stt-en", cli.Post("/stt-en", h, wav));
        record("/stt", cli.Post("/stt", h, wav));
        record("/chat-en",
               cli.Post("/chat-en", h,
                        R"({"model":"groq-primary","messages":[{"role":"user","content":"x"}]})",
                        "application/json"));
        record("/telemetry",
               cli.Post("/telemetry", h, R"({"event":"audio_empty"})", "application/json"));
        return out;
    }
};

TEST_F(ProxyTest, health_answers_without_a_token) {
    auto res = server_->client().Get("/health");
    ASSERT_TRUE(res) << describe(res);
    EXPECT_EQ(res->status, 200);
    // With a default in value(), a missing key shows up as a failed comparison instead of an
    // exception.
    EXPECT_EQ(nlohmann::json::parse(res->body).value("status", ""), "ok");
}

TEST_F(ProxyTest, capabilities_say_what_works_out_of_the_box) {
    auto res = server_->client().Get("/capabilities");
    ASSERT_TRUE(res) << describe(res);
    ASSERT_EQ(res->status, 200);
    const auto j = nlohmann::json::parse(res->body);
    // No speech model on a server kept offline: pocketsphinx answers
    // English, and nothing answers other languages.
    EXPECT_EQ(j["routes"]["/stt-en"],
              (nlohmann::json{{"backend", "local"}, {"real", true}, {"engine", "pocketsphinx"}}));
    EXPECT_EQ(j["routes"]["/stt"],
              (nlohmann::json{{"backend", "none"}, {"real", false}, {"engine", "none"}}));
    EXPECT_EQ(
        j["routes"]["/chat-en"],
        (nlohmann::json{{"backend", "passthrough"}, {"real", false}, {"engine", "passthrough"}}));
    // The failed state has to come with its cause: the message must name the setting that kept the
    // model from loading.
    EXPECT_EQ(j["speech_model"].value("state", ""), "failed");
    EXPECT_EQ(j["speech_model"].value("model", ""), "openai/whisper-base");
    EXPECT_NE(j["speech_model"].value("message", "").find("HF_HUB_OFFLINE"), std::string::npos)
        << j.dump();
    EXPECT_EQ(j["modes"],
              (nlohmann::json{
                  {"transcribe", true}, {"clean", true}, {"translate", false}, {"polish", false}}));
}

// Takes a genuine token apart and reuses its claims, so that the hand-made tokens name a real user
// and session and are refused for the one thing changed in them.
TEST_F(ProxyTest, every_proxy_path_refuses_missing_forged_and_expired_tokens) {
    const std::string token = new_session().value("access_token", "");
    // A signed token is header.payload.signature, so the first and the last dot enclose the
    // payload. In "aa.bbb.cc" dot1 is 2 and dot2 is 6, and substr(3, 3) gives "bbb".
    const auto dot1 = token.find('.');
    const auto dot2 = token.rfind('.');
    const auto claims_json = nlohmann::json::parse(
        server::base64url_decode(token.substr(dot1 + 1, dot2 - dot1 - 1)).value_or("{}"));
    AccessClaims claims;
    claims.user_id = claims_json.value("sub", "");
    claims.session_id = claims_json.value("session_id", "");
    claims.email = claims_json.value("email", "");
    claims.issued_at = claims_json.value("iat", int64_t{0});
    // If the payload could not be decoded it became "{}" and the claims are empty. Going on would
    // let the tokens below be refused for lacking a session, which proves nothing about keys or
    // expiry.
    ASSERT_FALSE(claims.session_id.empty());

    AccessClaims expired = claims;
    // Both times move back, so the token still expires after it was issued. With an original issue
    // time of 10000 it runs from 2800 to 9990, ten seconds short of the moment the session's token
    // was made.
    expired.issued_at -= 7200;
    expired.expires_at = claims.issued_at - 10;
    AccessClaims live = claims;
    live.expires_at = claims.issued_at + 3600;
    // The key has the right length but other bytes, so the forged token is well formed and its
    // signature alone is wrong.
    ServerSecret other{};
    other.fill(7);
    const std::string signed_part = token.substr(0, dot2);
    // The genuine payload under a header that declares no signature. The closing dot leaves the
    // third part empty, so the token still has three parts.
    const std::string alg_none = base64url_encode(R"({"alg":"none","typ":"JWT"})") + "." +
                                 signed_part.substr(signed_part.find('.') + 1) + ".";

    const struct {
        const char* what;
        std::string header;
    } cases[] = {
        {"no header", ""},
        {"not bearer", "Basic " + token},
        {"garbage", "Bearer not.a.token"},
        {"forged with another key", "Bearer " + sign_access_token(live, other)},
        {"expired", "Bearer " + sign_access_token(expired, stored_secret())},
        {"alg none", "Bearer " + alg_none},
        {"tampered signature", "Bearer " + signed_part + ".AAAA"},
    };
    // Seven headers on four paths make 28 checks, and the message names the pair that failed.
    for (const auto& c : cases) {
        for (const auto& [path, status] : statuses_with(c.header)) {
            EXPECT_EQ(status, 401) << c.what << " on " << path;
        }
    }
    // The same claims signed with the real key pass, so the refusals above
    // are about the token and not the request.
    for (const auto& [path, status] :
         statuses_with("Bearer " + sign_access_token(live, stored_secret()))) {
        // The outcome of an accepted request differs by path, for instance 501 from /stt when no
        // service is set up, so the check is just that it is not 401.
        EXPECT_NE(status, 401) << path;
    }
}

TEST_F(ProxyTest, chat_passthrough_returns_the_transcript_unchanged) {
    const std::string token = new_session().value("access_token", "");
    // The filler words and the double space are there on purpose: any tidying of the text would
    // change them and fail the comparison.
    auto res = chat(token, "um so  the meeting is at 5 pm, okay?");
    ASSERT_TRUE(res && res->status == 200) << describe(res);
    const auto j = nlohmann::json::parse(res->body);
    EXPECT_EQ(j["choices"][0]["message"].value("content", ""),
              "um so  the meeting is at 5 pm, okay?");
    EXPECT_EQ(j["choices"][0]["message"].value("role", ""), "assistant");
}

TEST_F(ProxyTest, chat_rejects_bodies_the_app_never_sends) {
    // A valid token keeps 401 out of the picture. There are four bodies against a limit of three,
    // so a 400 for the last one also shows that malformed requests do not run into the chat limit
    // first.
    const std::string token = new_session().value("access_token", "");
    for (const char* body :
         {"not json", R"({"model":"gpt-9","messages":[]})", R"({"model":"groq-primary"})",
          R"({"model":"groq-primary","messages":[{"role":"user"}]})"}) {
        auto res = server_->client().Post("/chat-en", {{"Authorization", "Bearer " + token}}, body,
                                          "application/json");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400) << body;
    }
}

TEST_F(ProxyTest, chat_answers_429_after_the_per_user_limit) {
    const std::string a = new_session("a@example.com").value("access_token", "");
    const std::string b = new_session("b@example.com").value("access_token", "");
    // The limit is 3 per window; a fourth request in it is refused.
    for (int i = 0; i < 3; ++i) {
        auto ok = chat(a, "fine");
        ASSERT_TRUE(ok && ok->status == 200) << i << ": " << describe(ok);
    }
    auto limited = chat(a, "too many");
    ASSERT_TRUE(limited);
    EXPECT_EQ(limited->status, 429);
    EXPECT_TRUE(limited->has_header("Retry-After"));
    EXPECT_NE(limited->body.find("rate_limit"), std::string::npos);
    // Another user has an allowance of their own.
    auto other = chat(b, "mine");
    EXPECT_TRUE(other && other->status == 200) << describe(other);
}

TEST_F(ProxyTest, telemetry_is_stored_and_listed_by_the_telemetry_command) {
    const std::string token = new_session("tele@example.com").value("access_token", "");
    const nlohmann::json ev = {{"event", "paste_error"},
                               {"details", "clipboard busy\nsecond line"},
                               {"app_version", "2.2"},
                               {"os_type", "windows"},
                               {"mode", "transcribe"}};
    auto res = server_->client().Post("/telemetry", {{"Authorization", "Bearer " + token}},
                                      ev.dump(), "application/json");
    ASSERT_TRUE(res) << describe(res);
    EXPECT_EQ(res->status, 204);
    // An array is valid JSON but not an event object, so it must be refused by its shape and not
    // by the parser.
    auto bad = server_->client().Post("/telemetry", {{"Authorization", "Bearer " + token}}, "[1]",
                                      "application/json");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 400);

    // The command reads the events separately from the request that posted them, so they must have
    // reached storage.
    const auto listed = run_server_command(admin({"telemetry"}));
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("paste_error"), std::string::npos) << listed.out;
    // The posted event holds no address, so the user shown here has to come from the token.
    EXPECT_NE(listed.out.find("user=tele@example.com"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("mode=transcribe"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("details=clipboard busy second line"), std::string::npos)
        << "one event per line: " << listed.out;
}

// Both databases must keep what the answer said was kept: a cut never
// splits a character (PostgreSQL refuses the half), and a NUL, which
// PostgreSQL cannot store and SQLite would keep, is refused.
TEST_F(ProxyTest, telemetry_is_cut_at_a_character_and_a_nul_is_refused) {
    const std::string token = new_session("tele@example.com").value("access_token", "");
    auto post = [&](const std::string& details) {
        const nlohmann::json ev = {{"event", "long_details"}, {"details", details}};
        return server_->client().Post("/telemetry", {{"Authorization", "Bearer " + token}},
                                      ev.dump(), "application/json");
    };
    // Three two-byte characters across the 2,000-byte cut.
    auto cut = post(std::string(1999, 'a') + "\u00e9\u00e9\u00e9 end");
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->status, 204) << cut->body;
    // The NUL is appended as a single char because a literal would end at it. dump() writes it as
    // an escape, so the body is valid JSON and the refusal concerns the decoded text.
    auto nul = post(std::string("before") + '\0' + "after");
    ASSERT_TRUE(nul);
    EXPECT_EQ(nul->status, 400) << nul->body;
    EXPECT_NE(nul->body.find("NUL"), std::string::npos) << nul->body;

    const auto listed = run_server_command(admin({"telemetry"}));
    ASSERT_EQ(listed.status, 0) << listed.err;
    // The first two-byte character takes bytes 2,000 and 2,001, so a plain cut would keep half of
    // it. The cut has to step back to 1,999 bytes, and the newline right after the last 'a' proves
    // that nothing of the character is left.
    EXPECT_NE(listed.out.find("details=" + std::string(1999, 'a') + "\n"), std::string::npos)
        << listed.out.substr(0, 300);
    // The refused event must leave nothing behind, not even the part ahead of the NUL.
    EXPECT_EQ(listed.out.find("before"), std::string::npos) << listed.out;
}

TEST_F(ProxyTest, speech_paths_report_bad_requests_and_a_missing_stt_service) {
    const std::string token = new_session().value("access_token", "");
    auto cli = server_->client();
    // A JSON body instead of a form has no file part at all. The next request has the part but no
    // audio in it, and both are the caller's mistake, hence 400.
    auto no_file =
        cli.Post("/stt-en", {{"Authorization", "Bearer " + token}}, "{}", "application/json");
    ASSERT_TRUE(no_file);
    EXPECT_EQ(no_file->status, 400);
    auto not_wav = post_audio("/stt-en", token, "this is not a wav file");
    ASSERT_TRUE(not_wav);
    EXPECT_EQ(not_wav->status, 400);
    EXPECT_NE(not_wav->body.find("unreadable audio"), std::string::npos) << not_wav->body;

    auto stt = post_audio("/stt", token, silent_wav(16000, 0.5),
                          {{"model", "saaras:v3", "", ""},
                           {"language_code", "hi-IN", "", ""},
                           {"mode", "transcribe", "", ""}});
    ASSERT_TRUE(stt);
    // The request itself is in order, so the answer is 501 and not 400, and its text names the
    // option that would set up the service.
    EXPECT_EQ(stt->status, 501);
    EXPECT_NE(stt->body.find("--stt-upstream-url"), std::string::npos) << stt->body;
}

}  // namespace
}  // namespace tavaro::test
