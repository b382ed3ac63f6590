// The chosen languages against the real companion server: the app's
// dictation pipeline talks to tavaro-server, which forwards the speech to a
// scripted upstream that hears whatever the test says it hears.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <string>
#include <vector>

#include "account/account.h"
#include "pipeline/dictation_pipeline.h"
#include "pipeline/pipeline_fixture.h"
#include "server/server_process.h"

using namespace tavaro;
using namespace tavaro::test;
using namespace std::chrono_literals;

namespace {

// The server is started with this key and the app's AccountConfig carries the same one, so both
// sides of the fixture must keep using this constant.
constexpr char kAnonKey[] = "anon-key-of-this-installation";
// The server is given only the base ending in /openai/v1/ and adds the rest of this path itself;
// the Indic address below is handed over whole.
constexpr char kTranscriptions[] = "/openai/v1/audio/transcriptions";
constexpr char kIndicSpeech[] = "/speech-to-text";

std::string heard(const std::string& text, const std::string& language) {
    // The braces around the segment matter: they make "segments" an array holding one object. The
    // low no_speech_prob marks that segment as speech.
    return nlohmann::json{{"text", text},
                          {"language", language},
                          {"segments", {{{"start", 0.0}, {"end", 1.0}, {"no_speech_prob", 0.01}}}}}
        .dump();
}

class LanguageRetryTest : public ::testing::Test {
  protected:
    // The upstream is already listening when its address goes into the server's arguments. Both
    // speech routes point at the same scripted upstream and are told apart by path alone.
    LanguageRetryTest()
        : server_({"--data", (server_data_ / "data").string(), "--anon-key", kAnonKey,
                   "--stt-en-backend", "upstream", "--stt-en-upstream-url",
                   upstream_.url() + "/openai/v1/", "--stt-upstream-url",
                   upstream_.url() + kIndicSpeech},
                  {"TAVARO_STT_EN_API_KEY=en-key", "TAVARO_STT_API_KEY=indic-key"}),
          paths_(DataPaths::in(app_data_.path())),
          settings_(paths_.settings_path, protector_),
          account_(account::AccountConfig{server_.url(), kAnonKey, server_.url()}, settings_,
                   dispatcher_, [] {}),
          corrections_(paths_.corrections_path) {
        std::filesystem::create_directories(paths_.audio_debug_dir);
        set_log_file(paths_.log_path);
        // Dictation needs a session, so a user is signed up and stored before a test body runs.
        // The refusal test later reads this token back from the settings.
        account_.save_auth(account_.sign_up_with_password("speaker@example.in", "two languages"));
        settings_.set("mode_type", "transcribe");
    }
    // This body runs before the members are destroyed, so the log has moved off app_data_ by the
    // time that directory is removed.
    ~LanguageRetryTest() override { set_log_file(app_data_ / "gone" / "streaming.log"); }

    // One Transcribe dictation of a second of tone.
    void dictate() {
        pipeline::DictationPipeline pipeline(
            pipeline::PipelineDeps{account_.proxy(), account_.token_source(), telemetry_.sender(),
                                   pill_, paster_, settings_, corrections_, paths_, 100ms});
        pipeline.process_audio_rest(make_recording(16000, 16000, 0.3f));
    }

    // The "language" field of each first-pass request the upstream received;
    // "-" where there was none.
    std::vector<std::string> forced_languages() {
        // Holds what arrived since the last clear_requests(), in order of arrival: an unforced
        // pass followed by a Hindi retry gives {"-", "hi"}.
        std::vector<std::string> out;
        for (const auto& r : upstream_.requests(kTranscriptions)) {
            const auto it = r.fields.find("language");
            out.push_back(it == r.fields.end() ? "-" : it->second);
        }
        return out;
    }

    TestHttpServer upstream_;
    TempDir server_data_;
    // Must stay below upstream_ and server_data_, since its initialiser uses both. Destruction
    // runs in reverse, so the server goes before the data directory and the upstream it depends
    // on. account_ likewise follows the settings and dispatcher it is built from.
    ServerProcess server_;
    TempDir app_data_;
    DataPaths paths_;
    platform::FakeTokenProtector protector_;
    SettingsStore settings_;
    UiDispatcher dispatcher_;
    account::Account account_;
    textfix::CorrectionsStore corrections_;
    FakePill pill_;
    FakePaster paster_;
    TelemetryLog telemetry_;
};

TEST_F(LanguageRetryTest, hindi_heard_as_urdu_is_transcribed_again_in_hindi) {
    settings_.set(settings::kLanguages, std::vector<std::string>{"hi", "en"});
    // Scripted replies are used up one per request: the first pass gets Urdu, which is neither hi
    // nor en, and the retry gets Hindi.
    upstream_.script(kTranscriptions, {{200, heard("aap kaise hain", "Urdu")},
                                       {200, heard("aap kaise hain", "Hindi")}});
    upstream_.answer(kIndicSpeech, {200, R"({"transcript":"aap kaise hain"})"});

    dictate();

    EXPECT_EQ(forced_languages(), (std::vector<std::string>{"-", "hi"}));
    // The forced pass counts as Hindi: the second pass asks in Hindi.
    const auto indic = upstream_.requests(kIndicSpeech);
    ASSERT_EQ(indic.size(), 1u) << read_file(paths_.log_path);
    EXPECT_EQ(indic[0].fields.at("language_code"), "hi-IN");
    ASSERT_EQ(paster_.texts().size(), 1u) << read_file(paths_.log_path);
    // The upstream said "Urdu"; the log shows the name in lower case.
    EXPECT_TRUE(logged_prefix(paths_.log_path, "Language [urdu] is not among the chosen ones"));
}

TEST_F(LanguageRetryTest, a_chosen_or_automatic_language_is_not_asked_again) {
    struct Case {
        std::vector<std::string> chosen;
        std::string reported;
    };
    // The reported language may be a name or a code, and both must match a chosen code: "English"
    // matches en, and "pl" matches itself. An empty choice accepts Russian too.
    const std::vector<Case> cases = {
        {{}, "Russian"},            // automatic: whatever is heard stands
        {{"pl", "en"}, "English"},  // the second choice was heard
        {{"pl"}, "pl"},             // reported as a code
    };
    for (const Case& c : cases) {
        // Without this, the second round would see two requests and forced_languages() would
        // return {"-", "-"}.
        upstream_.clear_requests();
        settings_.set(settings::kLanguages, c.chosen);
        upstream_.answer(kTranscriptions, {200, heard("dzien dobry", c.reported)});
        dictate();
        EXPECT_EQ(forced_languages(), (std::vector<std::string>{"-"})) << c.reported;
    }
    // The paster is not cleared between rounds, so three dictations leave three texts: a skipped
    // retry must still paste.
    EXPECT_EQ(paster_.texts().size(), cases.size());
}

TEST_F(LanguageRetryTest, polish_heard_as_russian_gets_polish_and_an_empty_retry_keeps_the_first) {
    settings_.set(settings::kLanguages, std::vector<std::string>{"pl"});
    upstream_.script(kTranscriptions,
                     {{200, heard("privet", "Russian")}, {200, heard("dzien dobry", "Polish")}});
    dictate();
    EXPECT_EQ(forced_languages(), (std::vector<std::string>{"-", "pl"}));
    ASSERT_EQ(paster_.texts().size(), 1u);
    // The retry's text replaces "privet", and the paste ends with a space.
    EXPECT_EQ(paster_.texts()[0], "dzien dobry ");

    upstream_.clear_requests();
    // The retry now comes back with no text. The first answer is pasted even though its language
    // was not chosen, so the user's words are not lost.
    upstream_.script(kTranscriptions, {{200, heard("privet", "Russian")}, {200, heard("", "")}});
    dictate();
    EXPECT_EQ(forced_languages(), (std::vector<std::string>{"-", "pl"}));
    ASSERT_EQ(paster_.texts().size(), 2u);
    EXPECT_EQ(paster_.texts()[1], "privet ");
}

TEST_F(LanguageRetryTest, the_server_refuses_a_language_that_is_not_a_code) {
    // Posting directly skips the pipeline, so it is the server's own check that is tested. A valid
    // token keeps the 400 from being about the session.
    const std::string token = settings_.get_string("auth_token");
    auto cli = server_.client();
    httplib::MultipartFormDataItems items = {
        {"file", std::string(64, '\0'), "input.wav", "audio/wav"},
        {"language", "hi; rm -rf", "", ""}};
    const auto res = cli.Post("/stt-en", {{"Authorization", "Bearer " + token}}, items);
    ASSERT_TRUE(res) << describe(res);
    EXPECT_EQ(res->status, 400) << res->body;
    // The refusal comes before forwarding: the upstream never sees the field.
    EXPECT_EQ(upstream_.count(kTranscriptions), 0u);
}

}  // namespace
