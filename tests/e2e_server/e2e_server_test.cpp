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

constexpr char kE2EAnonKey[] = "anon-key-of-this-installation";
constexpr char kEmail[] = "dictation@example.com";
constexpr char kPassword[] = "espeak says hello";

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

// Decoding with Whisper in a ThreadSanitizer build of the server takes
// minutes (it checks every copy inside ggml); the threads under test here
// are the app's, so there pocketsphinx answers.
#if defined(__SANITIZE_THREAD__)
constexpr bool kWhisper = false;
#else
constexpr bool kWhisper = true;
#endif

// The embedded default: the server with its own Whisper model.
std::vector<std::string> server_args(const std::string& data) {
    std::vector<std::string> args = {"--data", data, "--anon-key", kE2EAnonKey};
    const auto model =
        kWhisper ? whisper_model_args() : std::vector<std::string>{"--speech-model", "none"};
    args.insert(args.end(), model.begin(), model.end());
    return args;
}

class EndToEndTest : public ::testing::Test {
  protected:
    EndToEndTest()
        : server_(server_args((server_data_ / "data").string())),
          paths_(DataPaths::in(app_data_.path())),
          settings_(paths_.settings_path, protector_),
          account_(account::AccountConfig{server_.url(), kE2EAnonKey, server_.url()}, settings_,
                   dispatcher_, [this] { ++reauth_dialogs_; }),
          corrections_(paths_.corrections_path) {
        std::filesystem::create_directories(paths_.audio_debug_dir);
        set_log_file(paths_.log_path);
    }
    ~EndToEndTest() override { set_log_file(app_data_ / "gone" / "streaming.log"); }

    pipeline::PipelineDeps deps() {
        return pipeline::PipelineDeps{account_.proxy(),
                                      account_.token_source(),
                                      telemetry_.sender(),
                                      pill_,
                                      paster_,
                                      settings_,
                                      corrections_,
                                      paths_,
                                      100ms};
    }

    // A proxy request with the app's token handling; the server's status.
    long chat_status() {
        const nlohmann::json body = {
            {"model", "groq-primary"},
            {"messages", {{{"role", "user"}, {"content", "<raw_transcript>hi</raw_transcript>"}}}}};
        return net::ProxyServer::send_with_token(account_.proxy().json_request(net::kChatEn, body),
                                                 account_.token_source())
            .status;
    }

    TempDir server_data_;
    ServerProcess server_;
    TempDir app_data_;
    DataPaths paths_;
    platform::FakeTokenProtector protector_;
    SettingsStore settings_;
    UiDispatcher dispatcher_;
    std::atomic<int> reauth_dialogs_{0};
    account::Account account_;
    textfix::CorrectionsStore corrections_;
    FakePill pill_;
    FakePaster paster_;
    TelemetryLog telemetry_;
};

TEST_F(EndToEndTest, sign_up_sign_in_dictate_and_renew_against_the_companion_server) {
    std::vector<std::string> secrets = {kPassword, kE2EAnonKey};

    // Sign-up answers with a session of its own; sign-in gives a fresh one.
    const auto signed_up = account_.sign_up_with_password(kEmail, kPassword);
    ASSERT_TRUE(signed_up.contains("access_token")) << signed_up.dump();
    secrets.push_back(signed_up.at("access_token").get<std::string>());
    secrets.push_back(signed_up.at("refresh_token").get<std::string>());
    account_.save_auth(account_.sign_in_with_password(kEmail, kPassword));
    EXPECT_EQ(settings_.get_string("user_email"), kEmail);
    const std::string first_token = settings_.get_string("auth_token");
    const std::string first_refresh = settings_.get_string("refresh_token");
    ASSERT_FALSE(first_token.empty());
    ASSERT_FALSE(first_refresh.empty());
    EXPECT_NE(first_token, secrets[2]);
    secrets.push_back(first_token);
    secrets.push_back(first_refresh);
    // The app reads the expiry the server set as about an hour from now.
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    EXPECT_NEAR(static_cast<double>(settings_.get_int("token_expires_at", 0)), now + 3600.0, 120.0);

    // A Transcribe dictation of an espeak-ng recording at its own 22.05 kHz.
    const auto wav = app_data_ / "said.wav";
    ASSERT_TRUE(run_command("espeak-ng -v en-us -s 120 -w '" + wav.string() +
                            "' 'please call me tomorrow morning'"))
        << "espeak-ng is missing (scripts/setup installs it)";
    settings_.set("mode_type", "transcribe");
    auto recording = recording_of(wav);
    ASSERT_EQ(recording.sample_rate, 22050);
    pipeline::DictationPipeline pipeline(deps());
    pipeline.process_audio_rest(std::move(recording));

    const auto pasted = paster_.texts();
    ASSERT_EQ(pasted.size(), 1u) << read_file(paths_.log_path);
    if (kWhisper) {
        // Every word, through the Transcribe clean-up.
        EXPECT_EQ(pasted[0], "Please call me tomorrow morning. ");
    } else {
        // espeak's voice is hard for pocketsphinx: the long words come through.
        EXPECT_NE(pasted[0].find("tomorrow morning"), std::string::npos) << pasted[0];
    }
    EXPECT_TRUE(pasted[0].ends_with(' ')) << pasted[0];
    EXPECT_EQ(pill_.ready.load(), 1);
    EXPECT_EQ(pill_.errors.load(), 0);
    EXPECT_TRUE(server_.wait_for_log("POST /stt-en 200")) << server_.log();
    EXPECT_EQ(server_.log().find("POST /chat-en"), std::string::npos)
        << "Transcribe never polishes";

    // A forced renewal rotates both tokens, and the new access token works.
    const std::string renewed = account_.ensure_auth_token(true);
    EXPECT_NE(renewed, first_token);
    EXPECT_EQ(settings_.get_string("auth_token"), renewed);
    const std::string second_refresh = settings_.get_string("refresh_token");
    EXPECT_NE(second_refresh, first_refresh);
    secrets.push_back(renewed);
    secrets.push_back(second_refresh);
    EXPECT_EQ(chat_status(), 200);

    // Someone replaying the spent refresh token ends the session: the app's
    // next renewal is refused and it asks the user to sign in again.
    auto cli = server_.client();
    const auto replay =
        cli.Post("/auth/v1/token?grant_type=refresh_token", {{"apikey", kE2EAnonKey}},
                 nlohmann::json{{"refresh_token", first_refresh}}.dump(), "application/json");
    ASSERT_TRUE(replay) << describe(replay);
    EXPECT_EQ(replay->status, 400) << replay->body;
    EXPECT_THROW(account_.ensure_auth_token(true), account::AuthExpiredError);
    EXPECT_TRUE(test::pump_until([&] { return reauth_dialogs_.load() == 1; }));

    // Nothing the user or the session must keep to themselves reached the
    // server's request log.
    ASSERT_TRUE(server_.wait_for_log("POST /auth/v1/token 400")) << server_.log();
    const std::string log = server_.log();
    for (const auto& secret : secrets) {
        EXPECT_EQ(log.find(secret), std::string::npos) << "secret in the server log: " << secret;
    }
}

}  // namespace
