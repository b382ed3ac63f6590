// The app's own account and dictation code against the real companion
// server: a new user signs up and in, dictates a synthetic English sentence
// in Transcribe mode, and the session is renewed, all over real HTTP.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>

#include <QCoreApplication>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "account/account.h"
#include "net/proxy_server.h"
#include "pipeline/dictation_pipeline.h"
#include "pipeline/pipeline_fixture.h"
#include "server/server_process.h"
#include "support/event_loop.h"

using namespace tavaro;
using namespace tavaro::test;
using namespace std::chrono_literals;

namespace {

constexpr char E2E_ANON_KEY[] = "anon-key-of-this-installation";
constexpr char EMAIL[] = "dictation@example.com";
constexpr char PASSWORD[] = "espeak says hello";

std::set<std::string> words_of(const std::string& text) {
    std::set<std::string> out;
    std::string word;
    auto flush = [&] {
        if (!word.empty()) {
            out.insert(word);
            word.clear();
        }
    };
    for (const unsigned char c : text) {
        if (std::isalpha(c) != 0) {
            word += static_cast<char>(std::tolower(c));
        } else {
            flush();
        }
    }
    flush();
    return out;
}

bool run_command(const std::string& command) {
    const int rc = std::system(command.c_str());
    return rc != -1 && WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
}

// The WAV file as the microphone would have delivered it: mono float blocks
// of 1024 samples at the file's own rate.
pipeline::Recording recording_of(const std::filesystem::path& wav) {
    SF_INFO info{};
    SNDFILE* f = sf_open(wav.c_str(), SFM_READ, &info);
    if (f == nullptr) {
        throw std::runtime_error("cannot read " + wav.string() + ": " + sf_strerror(nullptr));
    }
    if (info.channels != 1) {
        sf_close(f);
        throw std::runtime_error("expected a mono file: " + wav.string());
    }
    pipeline::Recording r;
    r.sample_rate = info.samplerate;
    std::vector<float> block(1024);
    for (;;) {
        const sf_count_t n = sf_readf_float(f, block.data(), 1024);
        if (n <= 0) {
            break;
        }
        r.frames.emplace_back(block.begin(), block.begin() + n);
    }
    sf_close(f);
    return r;
}

class EndToEndTest : public ::testing::Test {
  protected:
    EndToEndTest()
        : server({"--data", (server_data / "data").string(), "--anon-key", E2E_ANON_KEY}),
          paths(DataPaths::in(app_data.path())),
          settings(paths.SETTINGS_PATH, protector),
          account(account::AccountConfig{server.url(), E2E_ANON_KEY, server.url()}, settings,
                  dispatcher, [this] { ++reauth_dialogs; }),
          corrections(paths.CORRECTIONS_PATH) {
        std::filesystem::create_directories(paths.AUDIO_DEBUG_DIR);
        set_log_file(paths.LOG_PATH);
    }
    ~EndToEndTest() override { set_log_file(app_data / "gone" / "streaming.log"); }

    pipeline::PipelineDeps deps() {
        return pipeline::PipelineDeps{account.proxy(),
                                      account.token_source(),
                                      telemetry.sender(),
                                      pill,
                                      paster,
                                      settings,
                                      corrections,
                                      paths,
                                      cancel,
                                      100ms};
    }

    // A proxy request with the app's token handling; the server's status.
    long chat_status() {
        const nlohmann::json body = {
            {"model", "groq-primary"},
            {"messages", {{{"role", "user"}, {"content", "<raw_transcript>hi</raw_transcript>"}}}}};
        return net::ProxyServer::send_with_token(account.proxy().json_request(net::CHAT_EN, body),
                                                 account.token_source())
            .status;
    }

    TempDir server_data;
    ServerProcess server;
    TempDir app_data;
    DataPaths paths;
    platform::FakeTokenProtector protector;
    SettingsStore settings;
    UiDispatcher dispatcher;
    std::atomic<int> reauth_dialogs{0};
    account::Account account;
    textfix::CorrectionsStore corrections;
    std::atomic<bool> cancel{false};
    FakePill pill;
    FakePaster paster;
    TelemetryLog telemetry;
};

TEST_F(EndToEndTest, sign_up_sign_in_dictate_and_renew_against_the_companion_server) {
    std::vector<std::string> secrets = {PASSWORD, E2E_ANON_KEY};

    // Sign-up answers with a session of its own; sign-in gives a fresh one.
    const auto signed_up = account._supabase_signup(EMAIL, PASSWORD);
    ASSERT_TRUE(signed_up.contains("access_token")) << signed_up.dump();
    secrets.push_back(signed_up.at("access_token").get<std::string>());
    secrets.push_back(signed_up.at("refresh_token").get<std::string>());
    account._save_auth(account._supabase_signin(EMAIL, PASSWORD));
    EXPECT_EQ(settings.get_string("user_email"), EMAIL);
    const std::string first_token = settings.get_string("auth_token");
    const std::string first_refresh = settings.get_string("refresh_token");
    ASSERT_FALSE(first_token.empty());
    ASSERT_FALSE(first_refresh.empty());
    EXPECT_NE(first_token, secrets[2]);
    secrets.push_back(first_token);
    secrets.push_back(first_refresh);
    // The app reads the expiry the server set as about an hour from now.
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    EXPECT_NEAR(static_cast<double>(settings.get_int("token_expires_at", 0)), now + 3600.0, 120.0);

    // A Transcribe dictation of an espeak-ng recording at its own 22.05 kHz.
    const auto wav = app_data / "said.wav";
    ASSERT_TRUE(run_command("espeak-ng -v en-us -s 120 -w '" + wav.string() +
                            "' 'please call me tomorrow morning'"))
        << "espeak-ng is missing (scripts/setup installs it)";
    settings.set("mode_type", "transcribe");
    auto recording = recording_of(wav);
    ASSERT_EQ(recording.sample_rate, 22050);
    pipeline::DictationPipeline pipeline(deps());
    pipeline._process_audio_rest(std::move(recording));

    const auto pasted = paster.texts();
    ASSERT_EQ(pasted.size(), 1u) << read_file(paths.LOG_PATH);
    // espeak's voice is hard for the offline engine: check the long words,
    // as the server's own speech test does.
    const auto heard = words_of(pasted[0]);
    EXPECT_TRUE(heard.count("tomorrow") && heard.count("morning")) << "pasted: " << pasted[0];
    EXPECT_TRUE(pasted[0].ends_with(' ')) << pasted[0];
    EXPECT_EQ(pill.ready.load(), 1);
    EXPECT_EQ(pill.errors.load(), 0);
    EXPECT_TRUE(server.wait_for_log("POST /stt-en 200")) << server.log();
    EXPECT_EQ(server.log().find("POST /chat-en"), std::string::npos) << "Transcribe never polishes";

    // A forced renewal rotates both tokens, and the new access token works.
    const std::string renewed = account._ensure_auth_token(true);
    EXPECT_NE(renewed, first_token);
    EXPECT_EQ(settings.get_string("auth_token"), renewed);
    const std::string second_refresh = settings.get_string("refresh_token");
    EXPECT_NE(second_refresh, first_refresh);
    secrets.push_back(renewed);
    secrets.push_back(second_refresh);
    EXPECT_EQ(chat_status(), 200);

    // Someone replaying the spent refresh token ends the session: the app's
    // next renewal is refused and it asks the user to sign in again.
    auto cli = server.client();
    const auto replay =
        cli.Post("/auth/v1/token?grant_type=refresh_token", {{"apikey", E2E_ANON_KEY}},
                 nlohmann::json{{"refresh_token", first_refresh}}.dump(), "application/json");
    ASSERT_TRUE(replay) << describe(replay);
    EXPECT_EQ(replay->status, 400) << replay->body;
    EXPECT_THROW(account._ensure_auth_token(true), account::AuthExpiredError);
    EXPECT_TRUE(test::pump_until([&] { return reauth_dialogs.load() == 1; }));

    // Nothing the user or the session must keep to themselves reached the
    // server's request log.
    ASSERT_TRUE(server.wait_for_log("POST /auth/v1/token 400")) << server.log();
    const std::string log = server.log();
    for (const auto& secret : secrets) {
        EXPECT_EQ(log.find(secret), std::string::npos) << "secret in the server log: " << secret;
    }
}

}  // namespace
