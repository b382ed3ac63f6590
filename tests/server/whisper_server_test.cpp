// The server's own speech engine with the real smallest Whisper model,
// pulled once into the tests' model cache (the whisper_model fixture): what
// a user of the embedded default gets from /stt-en and /stt, and what a
// damaged or missing model leaves them with.
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server/server_fixture.h"
#include "server/whisper_speech.h"

namespace tavaro::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTestModel = kTestSpeechModel;

// Decoding in a ThreadSanitizer build of the server takes minutes (every
// copy inside ggml is checked), past the client's minute; the model's
// loading and swap-in still run there, and the engine's own thread suites.
#if defined(__SANITIZE_THREAD__)
constexpr bool kUnderThreadSanitizer = true;
#else
constexpr bool kUnderThreadSanitizer = false;
#endif

bool run(const std::string& command) {
    const int rc = std::system(command.c_str());
    return rc != -1 && WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
}

// Lower-case words without their punctuation.
std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string w;
    while (in >> w) {
        std::string kept;
        for (const char c : w) {
            if (std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '\'') {
                kept += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
        }
        if (!kept.empty()) {
            out.push_back(kept);
        }
    }
    return out;
}

// Code points of a UTF-8 text that are letters of the Devanagari block, and
// of any other non-space, non-punctuation kind.
std::pair<int, int> devanagari_and_other(const std::string& text) {
    int devanagari = 0;
    int other = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t cp = len == 1 ? c : c & (0x3F >> (len - 1));
        for (int k = 1; k < len && i + k < text.size(); ++k) {
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        i += len;
        if (cp >= 0x0900 && cp <= 0x097F && cp != 0x0964 && cp != 0x0965) {
            ++devanagari;
        } else if (cp > 0x7F || std::isalnum(static_cast<int>(cp)) != 0) {
            ++other;
        }
    }
    return {devanagari, other};
}

class WhisperServerTest : public ServerTest {
  protected:
    void SetUp() override {
        auto args = whisper_model_args();
        args.insert(args.end(), {"--speech-threads", "2", "--stt-workers", "2"});
        start(args);
        token_ = new_session().value("access_token", "");
    }

    std::string speak(const std::string& voice, const std::string& text,
                      const std::string& sox_args = "-r 16000 -b 16") {
        const auto raw = data_ / "raw.wav";
        const auto out = data_ / ("speech" + std::to_string(++spoken_) + ".wav");
        EXPECT_TRUE(
            run("espeak-ng -v " + voice + " -s 130 -w '" + raw.string() + "' '" + text + "'"))
            << "espeak-ng is missing (scripts/setup installs it)";
        // Without dither (-D), so that the same sentence is the same audio.
        EXPECT_TRUE(run("sox -D '" + raw.string() + "' " + sox_args + " '" + out.string() + "'"));
        return read_file(out);
    }

    nlohmann::json answer(const std::string& path, const std::string& wav,
                          const httplib::MultipartFormDataItems& fields = {}) {
        auto res = post_audio(path, token_, wav, fields);
        EXPECT_TRUE(res && res->status == 200) << path << ": " << describe(res);
        return res && res->status == 200 ? nlohmann::json::parse(res->body)
                                         : nlohmann::json::object();
    }

    static httplib::MultipartFormDataItems stt_fields(const std::string& code,
                                                      const std::string& mode) {
        return {{"model", "saaras:v3", "", ""},
                {"language_code", code, "", ""},
                {"mode", mode, "", ""}};
    }

    std::string token_;
    int spoken_ = 0;
};

TEST_F(WhisperServerTest, capabilities_name_the_model_behind_both_speech_routes) {
    const auto j = nlohmann::json::parse(server_->client().Get("/capabilities")->body);
    EXPECT_EQ(j["routes"]["/stt-en"].value("engine", ""), "whisper") << j.dump();
    EXPECT_EQ(j["routes"]["/stt-en"].value("model", ""), kTestModel);
    EXPECT_EQ(j["routes"]["/stt"].value("engine", ""), "whisper");
    EXPECT_TRUE(j["routes"]["/stt"].value("real", false));
    EXPECT_TRUE(j["modes"].value("translate", false));
    EXPECT_EQ(j["speech_model"].value("state", ""), "ready");
}

// The sentences newcomers tried, at the rates the app records at: every
// word comes back, where pocketsphinx wrote "Nice and will pull the".
TEST_F(WhisperServerTest, english_sentences_come_back_with_their_words) {
    if (kUnderThreadSanitizer) {
        GTEST_SKIP() << "decoding under ThreadSanitizer outlasts the client's time-out";
    }
    struct Case {
        std::string sentence;
        std::string sox_args;
    };
    const Case cases[] = {
        {"Please send the quarterly report to the finance team by Friday.", "-r 16000 -b 16"},
        {"please call me tomorrow morning", "-r 48000 -e floating-point -b 32"},
        {"please call me tomorrow morning", "-r 44100 -b 16"},
    };
    for (const auto& c : cases) {
        const auto j = answer("/stt-en", speak("en-us", c.sentence, c.sox_args));
        EXPECT_EQ(words_of(j.value("transcript", "")), words_of(c.sentence))
            << c.sox_args << " heard: " << j.value("transcript", "");
        EXPECT_EQ(j.value("language", ""), "english");
        EXPECT_LT(j.value("no_speech_prob", 1.0), 0.6);
    }
    // Told the language, the engine keeps to it.
    const auto forced = answer("/stt-en", speak("en-us", "please call me tomorrow morning"),
                               {{"language", "en", "", ""}});
    EXPECT_EQ(words_of(forced.value("transcript", "")),
              words_of("please call me tomorrow morning"));
}

TEST_F(WhisperServerTest, hindi_is_heard_as_hindi_and_written_in_devanagari) {
    if (kUnderThreadSanitizer) {
        GTEST_SKIP() << "decoding under ThreadSanitizer outlasts the client's time-out";
    }
    const std::string hindi = speak("hi", "मैं आज शाम को बाज़ार जाऊँगा और सब्ज़ियाँ खरीदूँगा");
    const auto detected = answer("/stt-en", hindi);
    EXPECT_EQ(detected.value("language", ""), "hindi") << detected.dump();

    const auto j = answer("/stt", hindi, stt_fields("hi-IN", "transcribe"));
    const auto [devanagari, other] = devanagari_and_other(j.value("transcript", ""));
    EXPECT_GT(devanagari, 5) << j.dump();
    EXPECT_EQ(other, 0) << j.dump();
    EXPECT_EQ(j.value("language_code", ""), "hi-IN");
}

TEST_F(WhisperServerTest, translate_answers_in_english) {
    if (kUnderThreadSanitizer) {
        GTEST_SKIP() << "decoding under ThreadSanitizer outlasts the client's time-out";
    }
    const auto j =
        answer("/stt", speak("hi", "कृपया मुझे कल सुबह फ़ोन करें"), stt_fields("en-IN", "translate"));
    const std::string text = j.value("transcript", "");
    const auto [devanagari, other] = devanagari_and_other(text);
    EXPECT_EQ(devanagari, 0) << text;
    EXPECT_GE(words_of(text).size(), 2u) << text;
}

bool is_utf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t len = c < 0x80                ? 1
                                : c >= 0xC2 && c < 0xE0 ? 2
                                : c >= 0xE0 && c < 0xF0 ? 3
                                : c >= 0xF0 && c < 0xF5 ? 4
                                                        : 0;
        if (len == 0 || i + len > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < len; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += len;
    }
    return true;
}

// A short Hindi clip whose forced-Hindi decode once began on a token of
// continuation bytes, which failed the whole answer: the text comes back
// as whole characters.
TEST_F(WhisperServerTest, a_transcript_is_whole_characters_even_where_tokens_split_one) {
    if (kUnderThreadSanitizer) {
        GTEST_SKIP() << "decoding under ThreadSanitizer outlasts the client's time-out";
    }
    const std::string wav =
        read_file(fs::path(TAVARO_SOURCE_DIR) / "tests/server/data/whisper/hi_half_character.wav");
    auto res = post_audio("/stt", token_, wav, stt_fields("hi-IN", "transcribe"));
    ASSERT_TRUE(res) << describe(res);
    ASSERT_EQ(res->status, 200) << res->body;
    const std::string text = nlohmann::json::parse(res->body).value("transcript", "");
    EXPECT_TRUE(is_utf8(text)) << text;
    EXPECT_EQ(text.find("\xEF\xBF\xBD"), std::string::npos) << "a replaced byte: " << text;
}

TEST_F(WhisperServerTest, a_language_the_model_does_not_know_is_refused) {
    const std::string wav = speak("en-us", "hello");
    auto res = post_audio("/stt", token_, wav, stt_fields("xx-IN", "transcribe"));
    ASSERT_TRUE(res) << describe(res);
    EXPECT_EQ(res->status, 400);
    EXPECT_NE(res->body.find("xx-IN"), std::string::npos) << res->body;
    res = post_audio("/stt-en", token_, wav, {{"language", "zz", "", ""}});
    ASSERT_TRUE(res) << describe(res);
    EXPECT_EQ(res->status, 400);
}

class SpeechModelFallbackTest : public ServerTest {
  protected:
    nlohmann::json capabilities() {
        return nlohmann::json::parse(server_->client().Get("/capabilities")->body);
    }
    // The model is given up on a thread of the server's; its verdict comes
    // within moments.
    nlohmann::json settled_capabilities() {
        nlohmann::json j;
        for (int i = 0; i < 300; ++i) {
            j = capabilities();
            const std::string state = j["speech_model"].value("state", "");
            if (state == "failed" || state == "ready" || state == "off") {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return j;
    }
    void expect_pocketsphinx_serving(const std::string& why) {
        const auto j = settled_capabilities();
        EXPECT_EQ(j["routes"]["/stt-en"].value("engine", ""), "pocketsphinx") << why;
        EXPECT_FALSE(j["modes"].value("translate", true)) << why;
        EXPECT_EQ(j["speech_model"].value("state", ""), "failed") << why << ": " << j.dump();
        const std::string token = new_session().value("access_token", "");
        auto res = post_audio("/stt-en", token, silent_wav(16000, 1.0));
        ASSERT_TRUE(res) << describe(res);
        EXPECT_EQ(res->status, 200) << why;
        res = post_audio("/stt", token, silent_wav(16000, 1.0),
                         {{"model", "saaras:v3", "", ""},
                          {"language_code", "hi-IN", "", ""},
                          {"mode", "transcribe", "", ""}});
        ASSERT_TRUE(res) << describe(res);
        EXPECT_EQ(res->status, 501) << why;
    }
};

// A damaged model is refused with a message that names it, and the server
// keeps serving English with pocketsphinx.
TEST_F(SpeechModelFallbackTest, a_damaged_model_file_leaves_pocketsphinx_serving) {
    const auto bad = data_ / "damaged.gguf";
    {
        std::ofstream out(bad, std::ios::binary);
        out << "GGUF this is not a model";
    }
    start({"--speech-model", bad.string()});
    expect_pocketsphinx_serving("damaged file");
    EXPECT_NE(capabilities()["speech_model"].value("message", "").find("damaged.gguf"),
              std::string::npos)
        << capabilities().dump();
}

// A pull cut off halfway, with the hub out of reach: nothing half-made is
// loaded, and the next pull resumes it.
TEST_F(SpeechModelFallbackTest, a_half_downloaded_model_is_not_used) {
    const auto folder = data_ / "models" / "openai--whisper-tiny";
    fs::create_directories(folder);
    {
        std::ofstream(folder / "config.json") << "{}";
        std::ofstream(folder / "model.safetensors.part", std::ios::binary) << "partial";
    }
    start({"--speech-model", kTestModel});
    expect_pocketsphinx_serving("half-downloaded");
    EXPECT_NE(capabilities()["speech_model"].value("message", "").find("HF_HUB_OFFLINE"),
              std::string::npos)
        << capabilities().dump();
}

}  // namespace
}  // namespace tavaro::test

namespace tavaro::test {
namespace {

TEST(SpeechThreadsTest, each_decode_gets_up_to_four_threads_and_the_rest_serve_others) {
    struct Case {
        int cores, workers_asked, threads_asked, workers, threads;
    };
    const Case cases[] = {
        {1, 0, 0, 1, 1},  {2, 0, 0, 1, 2},  {4, 0, 0, 1, 4},  {8, 0, 0, 2, 4},
        {15, 0, 0, 3, 4}, {15, 1, 0, 1, 4}, {15, 0, 2, 7, 2}, {0, 0, 0, 1, 1},
    };
    for (const auto& c : cases) {
        const auto plan = server::plan_speech_threads(c.cores, c.workers_asked, c.threads_asked);
        EXPECT_EQ(plan.workers, c.workers) << c.cores << " cores";
        EXPECT_EQ(plan.threads, c.threads) << c.cores << " cores";
    }
}

// The app's codes for the second pass, as the model knows them. Whisper
// has no Odia: that second pass is refused, and the first pass stands.
TEST(SpeechLanguagesTest, the_apps_language_codes_name_the_models_languages) {
    const std::pair<const char*, const char*> cases[] = {
        {"hi-IN", "hi"}, {"od-IN", ""}, {"si-LK", "si"}, {"en-IN", "en"},
        {"TA-in", "ta"}, {"xx-IN", ""}, {"", ""},        {"hindi", ""},
    };
    for (const auto& [code, expected] : cases) {
        EXPECT_EQ(server::recognizer_language(code), expected) << code;
    }
}

}  // namespace
}  // namespace tavaro::test
