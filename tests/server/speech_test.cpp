#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <sstream>

#include "server/server_fixture.h"

namespace tavaro::test {
namespace {

std::set<std::string> words_of(const std::string& text) {
    std::set<std::string> out;
    std::istringstream in(text);
    std::string w;
    while (in >> w) {
        std::transform(w.begin(), w.end(), w.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        out.insert(w);
    }
    return out;
}

bool run(const std::string& command) {
    const int rc = std::system(command.c_str());
    return rc != -1 && WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
}

class LocalSpeechTest : public ServerTest {
  protected:
    void SetUp() override {
        start();
        token_ = new_session().value("access_token", "");
    }
    std::string token_;
};

// espeak-ng's voice is hard for the generic en-us model, so the check is on
// words, not the exact sentence: the two long words of this sentence come
// through at every rate the app records at, which also shows the resampling
// to 16 kHz keeps the speech intact. The local engine cannot be told a
// language: a forced one is accepted and changes nothing.
TEST_F(LocalSpeechTest, recognises_a_synthetic_sentence_at_every_recording_rate) {
    const auto speech = data_ / "speech.wav";
    ASSERT_TRUE(run("espeak-ng -v en-us -s 120 -w '" + speech.string() +
                    "' 'please call me tomorrow morning'"))
        << "espeak-ng is missing (scripts/setup installs it)";
    struct Variant {
        const char* name;
        std::string sox_args;
        std::string language;
    };
    const Variant variants[] = {
        {"espeak's own 22.05 kHz", "", ""},
        {"16 kHz 16-bit", "-r 16000 -b 16", ""},
        {"16 kHz 16-bit, Hindi forced", "-r 16000 -b 16", "hi"},
        {"44.1 kHz float", "-r 44100 -e floating-point -b 32", ""},
        {"48 kHz float", "-r 48000 -e floating-point -b 32", ""},
    };
    for (const auto& v : variants) {
        auto file = speech;
        if (!v.sox_args.empty()) {
            file = data_ / "converted.wav";
            ASSERT_TRUE(
                run("sox '" + speech.string() + "' " + v.sox_args + " '" + file.string() + "'"))
                << "sox failed for " << v.name;
        }
        httplib::MultipartFormDataItems fields;
        if (!v.language.empty()) {
            fields.push_back({"language", v.language, "", ""});
        }
        auto res = post_audio("/stt-en", token_, read_file(file), fields);
        ASSERT_TRUE(res && res->status == 200) << v.name << ": " << describe(res);
        const auto j = nlohmann::json::parse(res->body);
        const auto heard = words_of(j.value("transcript", ""));
        EXPECT_TRUE(heard.count("tomorrow") && heard.count("morning"))
            << v.name << " heard: " << j.value("transcript", "");
        EXPECT_EQ(j.value("language", ""), "english");
        EXPECT_LT(j.value("no_speech_prob", 1.0), 0.6) << v.name;
    }
}

TEST_F(LocalSpeechTest, silence_gives_no_words_and_a_high_no_speech_probability) {
    for (const int rate : {16000, 48000}) {
        auto res = post_audio("/stt-en", token_, silent_wav(rate, 1.5));
        ASSERT_TRUE(res && res->status == 200) << describe(res);
        const auto j = nlohmann::json::parse(res->body);
        EXPECT_EQ(j.value("transcript", "?"), "") << rate;
        EXPECT_GT(j.value("no_speech_prob", 0.0), 0.6) << rate;
    }
}

}  // namespace
}  // namespace tavaro::test
