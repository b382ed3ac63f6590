/*
 * Posts recordings to a running server's /stt-en route and checks the JSON that comes back: the
 * words heard, the language and no_speech_prob. Spoken input is made on the spot by espeak-ng and,
 * where another format is needed, converted by sox. The server has to be started and a session's
 * token fetched before audio is posted. The pool test compares answers given one at a time with
 * answers given at once, while the option tests only parse arguments and start no server.
 */
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "server/server_options.h"

#include "server/server_fixture.h"

namespace tavaro::test {
namespace {

// Splits at white space and lower-cases, so "Call me call" gives {call, me}. Punctuation stays
// attached: "morning." is a different entry from "morning".
std::set<std::string> words_of(const std::string& text) {
    std::set<std::string> out;
    std::istringstream in(text);
    std::string w;
    while (in >> w) {
        // std::tolower is undefined for negative values, which bytes above 127 have where char is
        // signed, hence the unsigned char parameter.
        std::transform(w.begin(), w.end(), w.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        out.insert(w);
    }
    return out;
}

// True only for a normal exit with status 0. A child ended by a signal fails WIFEXITED, so its raw
// status is never read as an exit code.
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
    // Empty sox_args posts espeak-ng's file as it is; an empty language leaves the form field out.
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
            // The variants share this one output name, which works because each file is read and
            // posted before the next conversion.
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
        // The fallback of 1.0 makes a reply without the field fail; the silence test uses "?" and
        // 0.0 for the same reason.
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

class PooledSpeechTest : public ServerTest {};

// Each request borrows a decoder of its own: sentences recognised at once
// come back exactly as each does alone, none with another's words.
TEST_F(PooledSpeechTest, requests_recognised_side_by_side_answer_as_they_do_alone) {
    start({"--stt-workers", "3"});
    const std::string token = new_session().value("access_token", "");
    const std::vector<std::string> sentences = {"please call me tomorrow morning",
                                                "the weather is beautiful today",
                                                "send the report before friday"};
    std::vector<std::string> wavs;
    for (std::size_t i = 0; i < sentences.size(); ++i) {
        const auto file = data_ / ("s" + std::to_string(i) + ".wav");
        ASSERT_TRUE(
            run("espeak-ng -v en-us -s 120 -w '" + file.string() + "' '" + sentences[i] + "'"));
        wavs.push_back(read_file(file));
    }
    // A failed request becomes text, so one that fails in only one of the two runs makes the
    // vectors differ.
    const auto heard = [&](std::size_t i) {
        auto res = post_audio("/stt-en", token, wavs[i]);
        return res && res->status == 200 ? nlohmann::json::parse(res->body).value("transcript", "")
                                         : "failed: " + describe(res);
    };
    std::vector<std::string> alone;
    for (std::size_t i = 0; i < sentences.size(); ++i) {
        alone.push_back(heard(i));
        EXPECT_FALSE(alone.back().empty()) << sentences[i];
    }
    // Sized before the threads start, so each writes an element of its own and no growing vector
    // moves the others.
    std::vector<std::string> together(sentences.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < sentences.size(); ++i) {
        // The index is captured by value because the loop changes it while earlier threads may
        // still be running.
        threads.emplace_back([&, i] { together[i] = heard(i); });
    }
    // The results may be compared only after every join; destroying a thread that was not joined
    // would also end the process.
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(together, alone);
}

TEST(SpeechOptions, the_pool_size_and_its_line_are_whole_numbers_in_range) {
    const auto parse = [](std::vector<std::string> args) {
        args.insert(args.begin(), {"--data", "/tmp/unused"});
        return server::parse_invocation(args).options;
    };
    EXPECT_EQ(parse({}).stt_workers, 0) << "one per core unless told";
    EXPECT_EQ(parse({"--stt-workers", "6", "--stt-queue", "0"}).stt_workers, 6);
    EXPECT_EQ(parse({"--stt-workers=6", "--stt-queue", "0"}).stt_queue, 0);
    // A given worker count of 0 is refused although 0 is what an unset option holds. For the queue
    // 0 is allowed, so -1 lies just below its range.
    for (const auto& bad : std::vector<std::vector<std::string>>{
             {"--stt-workers", "0"}, {"--stt-workers", "many"}, {"--stt-queue", "-1"}}) {
        EXPECT_THROW(parse(bad), server::UsageError) << bad[0] << " " << bad[1];
    }
}

}  // namespace
}  // namespace tavaro::test
