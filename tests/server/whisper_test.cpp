/*
 * Runs the Whisper engine on recorded WAV files and checks what it hears against golden JSON
 * files, then feeds it damaged input and checks the error messages. Most recognition tests go the
 * same way: the hub's model files are converted to GGUF, loaded into a shared read-only Model and
 * decoded by a Recognizer that the test owns. Converted models stay in one unlocked cache for the
 * whole process, so a model is fetched before threads start. Tests that need the hub's files skip
 * themselves when the files or the environment variable are absent. The last few tests need no
 * model and check the loop guard, the CPU check and the language names.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server/wav_audio.h"
#include "server/whisper/repetition_guard.h"
#include "server/whisper/speech_recognizer.h"
#include "support/temp_dir.h"

namespace tavaro::whisper {
namespace {

namespace fs = std::filesystem;

const fs::path kData = fs::path(TAVARO_SOURCE_DIR) / "tests" / "server" / "data" / "whisper";

// Few threads per decode: ctest runs several of these side by side, and
// ggml's threads spin while they wait for each other.
constexpr int kThreads = 2;

// Where the whisper_model fixture (`tavaro-server models pull`) leaves the
// hub's files.
fs::path hub_folder() {
    // A variable that is set but empty counts as unset, so the built-in folder is used then.
    if (const char* folder = std::getenv("TAVARO_WHISPER_TINY_DIR");
        folder != nullptr && *folder != '\0') {
        return folder;
    }
    return fs::path(TAVARO_TEST_MODELS) / "openai--whisper-tiny";
}

// A wrong sample rate is only recorded as a failure and the samples are still returned, because
// gtest's fatal ASSERT macros can't be used in a function that returns a value. The tests below
// count on this rate when they turn sample counts into seconds.
std::vector<float> read_wav(const std::string& name) {
    const server::MonoAudio audio = server::decode_wav(test::read_file(kData / name));
    EXPECT_EQ(audio.sample_rate, 16000) << name;
    return audio.samples;
}

// The model is part of the file name: golden("en_call", "base") reads en_call.base.json. A missing
// file fails the test through the parser's exception, since there is nothing to parse.
nlohmann::json golden(const std::string& name, const std::string& model = "tiny") {
    std::ifstream in(kData / (name + "." + model + ".json"));
    return nlohmann::json::parse(in);
}

// Lower-case words without punctuation, for comparing texts loosely.
std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::string word;
    // The added space ends the last word, which would otherwise never be pushed. Bytes from 0x80
    // up count as letters, so multi-byte UTF-8 characters stay in one piece. "Call me, it's late"
    // gives call, me, it's, late, while a hyphen splits a word in two.
    for (const char c : text + " ") {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) != 0 || u >= 0x80 || c == '\'') {
            word += static_cast<char>(std::tolower(u));
        } else if (!word.empty()) {
            out.push_back(word);
            word.clear();
        }
    }
    return out;
}

// A missing "language" or "task" key throws instead of falling back to a default. Any task other
// than "translate" is run as a transcription.
RecognitionOptions options_for(const nlohmann::json& g) {
    RecognitionOptions options;
    options.language = g.at("language").get<std::string>();
    options.task =
        g.at("task").get<std::string>() == "translate" ? Task::translate : Task::transcribe;
    options.threads = kThreads;
    return options;
}

// Stems of golden files. The tiny and the base tests both loop over this list, so a new name needs
// a .tiny.json and a .base.json file.
const char* const kCases[] = {"en_report", "en_call", "hi_call", "hi_translate", "noise"};

// Each weight type is converted when a test first asks for it, once per
// process, into a folder removed at exit.
struct ConvertedModels {
    // Members are destroyed in reverse order, so the cache lets go of its models before the folder
    // with their files is removed.
    test::TempDir dir;
    std::map<std::string, std::shared_ptr<const Model>> models;
};

ConvertedModels& converted() {
    // Built on the first call, so a run that needs no converted model makes no folder. The first
    // construction is thread-safe, but later use of the map has no lock.
    static ConvertedModels cache;
    return cache;
}

// Only forms the path. The file is there once model() has run for the same weights.
fs::path gguf(const std::string& weights) {
    return converted().dir / ("tiny-" + weights + ".gguf");
}

// Returns the cached model, or converts and loads it first. The returned pointer shares ownership
// with the cache.
std::shared_ptr<const Model> model(const std::string& weights) {
    auto& models = converted().models;
    if (const auto it = models.find(weights); it != models.end()) {
        return it->second;
    }
    // Every name other than "f32" and "f16" selects q8_0.
    const WeightType type = weights == "f32"   ? WeightType::f32
                            : weights == "f16" ? WeightType::f16
                                               : WeightType::q8_0;
    convert_model(hub_folder(), gguf(weights), type);
    // The right side is evaluated before the map is touched, so a load that throws leaves no null
    // entry behind and the next call tries again.
    return models[weights] = load_model(gguf(weights));
}

class WhisperTest : public ::testing::Test {
  protected:
    // A skip in SetUp keeps the test body from running, so the tests may take the hub's weights as
    // present.
    void SetUp() override {
        if (!fs::exists(hub_folder() / "model.safetensors")) {
            GTEST_SKIP() << "no whisper-tiny at " << hub_folder()
                         << " (the Linux suites' whisper_model fixture pulls it)";
        }
    }
};

// The hub's reference decoder, run greedily by scripts/gen/whisper-golden,
// and ours must pick the same tokens from full and half precision weights.
TEST_F(WhisperTest, full_and_half_precision_decode_the_reference_tokens) {
    for (const char* weights : {"f32", "f16"}) {
        // One recognizer for every case: its caches must not leak between
        // decodes.
        Recognizer recognizer(model(weights));
        for (const char* name : kCases) {
            SCOPED_TRACE(std::string(weights) + " " + name);
            const nlohmann::json g = golden(name);
            // The task and language come from the golden file, so the same loop covers
            // transcription and translation. The language reported is compared with a separate
            // key, "detected_language".
            const Recognition r = recognizer.recognize(read_wav(g.at("audio")), options_for(g));
            EXPECT_EQ(r.tokens, g.at("tokens").get<std::vector<int>>());
            EXPECT_EQ(r.text, g.at("text").get<std::string>());
            EXPECT_EQ(r.language, g.at("detected_language").get<std::string>());
            // Fatal, because the next line indexes the first segment and would read past an empty
            // vector.
            ASSERT_EQ(r.segments.size(), 1U);
            EXPECT_EQ(r.segments[0].text, r.text);
        }
    }
}

TEST_F(WhisperTest, english_dictation_comes_back_word_for_word) {
    // q8_0 weights may choose other tokens, but must keep the words.
    for (const char* weights : {"f32", "q8_0"}) {
        Recognizer recognizer(model(weights));
        for (const char* name : {"en_report", "en_call"}) {
            SCOPED_TRACE(std::string(weights) + " " + name);
            const nlohmann::json g = golden(name);
            RecognitionOptions options;  // language detected
            options.threads = kThreads;
            const Recognition r = recognizer.recognize(read_wav(g.at("audio")), options);
            // Compared as words, so a change in case or punctuation between weight types doesn't
            // fail the test.
            EXPECT_EQ(words(r.text), words(g.at("sentence").get<std::string>()));
            EXPECT_EQ(r.language, "en");
            EXPECT_GT(r.language_probability, 0.5);
            EXPECT_LT(r.no_speech_prob, 0.5);
        }
    }
}

TEST_F(WhisperTest, hindi_speech_translates_to_english) {
    Recognizer recognizer(model("f32"));
    RecognitionOptions options;
    options.threads = kThreads;
    options.language = "hi";
    options.task = Task::translate;
    const Recognition r = recognizer.recognize(read_wav("hi_translate.wav"), options);
    EXPECT_EQ(r.language, "hi");
    // An empty text would pass the loop below without a single check.
    ASSERT_FALSE(r.text.empty());
    // Every byte of a Devanagari character in UTF-8 is 0x80 or above, so one Hindi letter left in
    // the translation fails here.
    for (const char c : r.text) {
        EXPECT_LT(static_cast<unsigned char>(c), 0x80) << r.text;
    }
    EXPECT_GE(words(r.text).size(), 3U) << r.text;
}

// Looks for the phrase as a run of whole, adjacent words, ignoring case and punctuation: "Good
// morning, everyone." contains "good morning everyone", but "recall me" doesn't contain "call me".
bool contains_words(const std::string& text, const std::string& phrase) {
    const std::vector<std::string> all = words(text);
    const std::vector<std::string> wanted = words(phrase);
    return std::search(all.begin(), all.end(), wanted.begin(), wanted.end()) != all.end();
}

TEST_F(WhisperTest, a_full_window_of_speech_is_transcribed_to_its_end) {
    // Without timestamps whisper-tiny ends a full 30 s window after its
    // first sentence (the reference does too); long audio decodes with them.
    std::vector<float> samples = read_wav("en_paragraph.wav");
    for (const char* name : {"en_report.wav", "en_call.wav"}) {
        const std::vector<float> more = read_wav(name);
        samples.insert(samples.end(), more.begin(), more.end());
    }
    // 29 * 16000 = 464000 samples, just under the 30 s window, so the single segment expected
    // below holds. Longer audio is cut here and shorter audio is filled up with silence.
    samples.resize(29 * 16000);
    Recognizer recognizer(model("q8_0"));
    RecognitionOptions options;
    options.threads = kThreads;
    const Recognition r = recognizer.recognize(samples, options);
    EXPECT_TRUE(contains_words(r.text, "good morning everyone")) << r.text;
    EXPECT_TRUE(contains_words(r.text, "the video link will be in the calendar invitation"))
        << r.text;
    EXPECT_TRUE(contains_words(r.text, "quarterly report to the finance team")) << r.text;
    ASSERT_EQ(r.segments.size(), 1U);
    for (const int t : r.tokens) {
        EXPECT_NE(t, 50363) << "decoded as plain text without timestamps";
    }
}

TEST_F(WhisperTest, audio_longer_than_a_window_is_decoded_window_by_window) {
    const std::vector<float> paragraph = read_wav("en_paragraph.wav");
    const std::vector<float> report = read_wav("en_report.wav");
    const std::vector<float> call = read_wav("en_call.wav");
    std::vector<float> samples;
    // The call goes in once, the paragraph and the report twice. The counts at the end of the test
    // rest on this: a sentence lost at a window's edge lowers its count, and one decoded in two
    // windows raises it.
    for (const auto* part : {&paragraph, &report, &call, &paragraph, &report}) {
        samples.insert(samples.end(), part->begin(), part->end());
    }
    Recognizer recognizer(model("f16"));
    RecognitionOptions options;
    options.threads = kThreads;
    const Recognition r = recognizer.recognize(samples, options);
    // Fatal, since front() and back() need a segment and a single one would leave the loop below
    // with nothing to check.
    ASSERT_GE(r.segments.size(), 2U);
    EXPECT_EQ(r.segments.front().start_s, 0.0);
    for (size_t i = 1; i < r.segments.size(); ++i) {
        // Each window starts where the last complete segment ended.
        EXPECT_EQ(r.segments[i].start_s, r.segments[i - 1].end_s);
        // Starts at most 30 s apart mean that no window skips audio it could not have heard.
        EXPECT_LE(r.segments[i].start_s - r.segments[i - 1].start_s, 30.0);
    }
    // With the first start at 0 and each start equal to the previous end, this shows that the
    // segments cover the whole recording without gap or overlap. The tolerance only allows for
    // rounding.
    EXPECT_NEAR(r.segments.back().end_s, static_cast<double>(samples.size()) / 16000, 1e-9);
    // Every sentence once per time it was said: none lost or doubled at a
    // window's edge.
    const std::string text = " " + r.text + " ";
    // Counts the phrase as a run of whole words. The search goes on one word after the start of a
    // match, not after its end, so overlapping matches count too: "a b a" is found twice in "a b a
    // b a".
    const auto count = [&](const std::string& phrase) {
        const std::vector<std::string> all = words(text);
        const std::vector<std::string> wanted = words(phrase);
        int n = 0;
        for (auto it = all.begin();
             (it = std::search(it, all.end(), wanted.begin(), wanted.end())) != all.end(); ++it) {
            ++n;
        }
        return n;
    };
    EXPECT_EQ(count("call me tomorrow morning"), 1) << r.text;
    EXPECT_EQ(count("quarterly report to the finance team"), 2) << r.text;
    EXPECT_EQ(count("calendar invitation"), 2) << r.text;
    EXPECT_EQ(count("budget figures for the second quarter"), 2) << r.text;
}

TEST_F(WhisperTest, recognizers_sharing_a_model_decode_side_by_side) {
    const nlohmann::json g = golden("en_report");
    const std::vector<float> samples = read_wav("en_report.wav");
    // Fetched before the threads start, because the model cache has no lock. The threads share
    // only this const model and read-only inputs; each makes its own Recognizer.
    const std::shared_ptr<const Model> shared = model("f16");
    // Sized up front so that each thread writes only its own element. The vector never grows while
    // they run, and no lock is needed.
    std::vector<std::vector<int>> tokens(3);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < tokens.size(); ++i) {
        threads.emplace_back([&, i] {
            // An exception that leaves a thread's function ends the whole test program, so it is
            // turned into a failure here. That thread's tokens then stay empty and the comparison
            // below fails as well.
            try {
                Recognizer recognizer(shared);
                RecognitionOptions options = options_for(g);
                options.threads = 2;
                tokens[i] = recognizer.recognize(samples, options).tokens;
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (const std::vector<int>& t : tokens) {
        EXPECT_EQ(t, g.at("tokens").get<std::vector<int>>());
    }
}

TEST_F(WhisperTest, a_cancelled_decode_stops_and_the_recognizer_stays_usable) {
    Recognizer recognizer(model("f16"));
    const std::vector<float> samples = read_wav("en_call.wav");
    // Already set before the first decode, which must then throw without any other thread's help.
    std::atomic<bool> cancel{true};
    RecognitionOptions options;
    options.threads = kThreads;
    // The options hold the flag's address, so later changes to the flag reach every decode made
    // with them. The flag must outlive those decodes.
    options.cancel = &cancel;
    EXPECT_THROW(recognizer.recognize(samples, options), Cancelled);
    // Cancelled from another thread while it runs.
    cancel = false;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        cancel = true;
    });
    // One decode may finish before the 20 ms are over, so decodes are repeated until the flag is
    // seen. It stays set, so a decode that starts just after the change throws as well. The limit
    // of 1000 ends the loop if cancelling stops working.
    EXPECT_THROW(
        {
            for (int i = 0; i < 1000; ++i) {
                recognizer.recognize(samples, options);
            }
        },
        Cancelled);
    // EXPECT_THROW doesn't leave the test when it fails, so the join is reached either way;
    // destroying an unjoined thread would end the program. Joining first also means the late store
    // can't undo the reset below.
    canceller.join();
    cancel = false;
    EXPECT_EQ(words(recognizer.recognize(samples, options).text),
              words(golden("en_call").at("sentence")));
}

TEST_F(WhisperTest, an_unknown_language_is_refused) {
    Recognizer recognizer(model("q8_0"));
    RecognitionOptions options;
    options.threads = kThreads;
    options.language = "klingon";
    // A wrong language is the caller's mistake, so it is reported as std::invalid_argument and not
    // as the ModelError used for bad files.
    EXPECT_THROW(recognizer.recognize(read_wav("noise.wav"), options), std::invalid_argument);
}

// Copies the hub folder with `file` replaced by what `damage` makes of it.
fs::path damaged_copy(const fs::path& dir, const std::string& file,
                      const std::function<std::string(std::string)>& damage) {
    // The name is fixed, so each copy needs its own empty `dir`; links left by an earlier copy
    // would be in the way.
    const fs::path out = dir / "hub";
    fs::create_directories(out);
    for (const auto& entry : fs::directory_iterator(hub_folder())) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with(".verified")) {
            continue;
        }
        if (name == file) {
            // The damaged file is written anew and never linked, so the hub's original stays as it
            // is. The temporary stream closes at the end of the statement, which puts all bytes on
            // disk before anyone reads the copy.
            std::ofstream(out / name, std::ios::binary) << damage(test::read_file(entry.path()));
        } else {
            // Windows lets programs make symbolic links only in developer
            // mode (and mingw's library not at all): a copy there.
            std::error_code ec;
            // A link saves copying the large weights for each case.
            fs::create_symlink(entry.path(), out / name, ec);
            if (ec) {
                fs::copy_file(entry.path(), out / name);
            }
        }
    }
    return out;
}

// Without a ModelError it returns a text that matches none of the expected messages, so a damaged
// file that is accepted fails the caller's search. Other exception types pass through and fail the
// test.
std::string model_error(const std::function<void()>& f) {
    try {
        f();
    } catch (const ModelError& e) {
        return e.what();
    }
    return "(no ModelError)";
}

TEST_F(WhisperTest, a_damaged_hub_folder_is_refused_with_the_reason) {
    struct Case {
        const char* file;
        std::function<std::string(std::string)> damage;
        const char* message;
    };
    // A safetensors file starts with an 8-byte header length, then the JSON header. Replacing two
    // bytes at offset 8 therefore breaks the JSON but not the length, and "abc" is too short even
    // for the length. Cutting to 1000 bytes yields only a lower bound for the size, while cutting
    // 10 from the end yields exact numbers: 151061672 - 10 = 151061662. The "bert" text is padded
    // with three spaces to the 9 characters it replaces. Token id 999999 lies outside the 51865
    // ids of the vocabulary.
    const Case cases[] = {
        {"model.safetensors", [](std::string s) { return s.substr(0, 1000); },
         "model.safetensors is truncated (expected at least"},
        {"model.safetensors", [](std::string s) { return s.substr(0, s.size() - 10); },
         "model.safetensors is truncated (expected 151061672 bytes, found 151061662)"},
        {"model.safetensors", [](std::string s) { return s.replace(8, 2, "]]"); },
         "model.safetensors is damaged: its header is not JSON"},
        {"model.safetensors", [](std::string) { return std::string("abc"); },
         "model.safetensors is truncated"},
        {"config.json",
         [](std::string s) { return s.replace(s.find("\"whisper\""), 9, "\"bert\"   "); },
         "config.json describes a \"bert\" model, not a Whisper one"},
        {"preprocessor_config.json", [](std::string) { return std::string("{"); },
         "preprocessor_config.json in"},
        {"vocab.json", [](std::string) { return std::string("{\"a\": 999999}"); },
         "beyond the model's 51865"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const test::TempDir dir;
        const fs::path hub = damaged_copy(dir.path(), c.file, c.damage);
        const fs::path gguf = dir / "out.gguf";
        const std::string message = model_error([&] { convert_model(hub, gguf, WeightType::f16); });
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        // A refused conversion must leave neither a result nor its partial file, or a later step
        // could take it for a usable model.
        EXPECT_FALSE(fs::exists(gguf));
        EXPECT_FALSE(fs::exists(dir / "out.gguf.partial"));
    }
}

TEST_F(WhisperTest, a_damaged_gguf_is_refused_with_the_reason) {
    (void)model("q8_0");
    // The call above makes sure that this file exists, whichever test runs first.
    const std::string whole = test::read_file(gguf("q8_0"));
    struct Case {
        std::string bytes;
        const char* message;
    };
    std::string flipped = whole;
    // Changes only the fourth byte of the "GGUF" magic, so the rest of the file is still intact
    // when it is refused.
    flipped.replace(0, 4, "GGUX");
    // Half the file still has a readable header, so the loader can tell how much data is lacking.
    // At 200 bytes or none the header itself can't be read, and the message is the one for a wrong
    // magic.
    const Case cases[] = {
        {whole.substr(0, whole.size() / 2), "tiny.gguf is truncated (expected at least"},
        {whole.substr(0, 200), "tiny.gguf is not a readable GGUF file"},
        {flipped, "tiny.gguf is not a readable GGUF file"},
        {"", "tiny.gguf is not a readable GGUF file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const test::TempDir dir;
        std::ofstream(dir / "tiny.gguf", std::ios::binary) << c.bytes;
        const std::string message = model_error([&] { (void)load_model(dir / "tiny.gguf"); });
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
    EXPECT_NE(model_error([] {
                  (void)load_model("/nonexistent/tiny.gguf");
              }).find("cannot read the speech model /nonexistent/tiny.gguf"),
              std::string::npos);
}

// espeak-ng's Hindi is too far from real speech for whisper-tiny to detect
// or to write in Devanagari; the larger models manage. These run when
// TAVARO_WHISPER_HUB_DIR names a folder holding whisper-base/ and
// whisper-small/ from the hub.
class WhisperLargerModelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* hub = std::getenv("TAVARO_WHISPER_HUB_DIR");
        if (hub == nullptr || *hub == '\0') {
            GTEST_SKIP() << "TAVARO_WHISPER_HUB_DIR is not set";
        }
        hub_ = hub;
    }
    // Hides the cached model() above inside this fixture's tests. Nothing is cached: each call
    // converts again, into a folder that belongs to one test.
    std::shared_ptr<const Model> model(const std::string& name) {
        const fs::path gguf = dir_ / (name + ".gguf");
        convert_model(hub_ / ("whisper-" + name), gguf, WeightType::f16);
        return load_model(gguf);
    }

    fs::path hub_;
    // gtest makes a new fixture object for each test, so the converted files are removed after
    // each one.
    test::TempDir dir_;
};

TEST_F(WhisperLargerModelTest, base_decodes_the_reference_tokens_and_detects_hindi) {
    Recognizer recognizer(model("base"));
    for (const char* name : kCases) {
        SCOPED_TRACE(name);
        // The larger model has its own golden files, as its tokens may differ from tiny's for the
        // same audio.
        const nlohmann::json g = golden(name, "base");
        const Recognition r = recognizer.recognize(read_wav(g.at("audio")), options_for(g));
        EXPECT_EQ(r.tokens, g.at("tokens").get<std::vector<int>>());
        EXPECT_EQ(r.language, g.at("detected_language").get<std::string>());
    }
    // No language is set here, unlike in the loop above, so this decode has to detect Hindi by
    // itself.
    RecognitionOptions detect;
    detect.threads = kThreads;
    const Recognition hindi = recognizer.recognize(read_wav("hi_translate.wav"), detect);
    EXPECT_EQ(hindi.language, "hi");
}

TEST_F(WhisperLargerModelTest, small_writes_hindi_in_devanagari) {
    Recognizer recognizer(model("small"));
    RecognitionOptions options;
    options.threads = kThreads;
    options.language = "hi";
    const Recognition r = recognizer.recognize(read_wav("hi_call.wav"), options);
    int devanagari = 0;
    // U+0900..U+097F are E0 A4 80 .. E0 A5 BF in UTF-8.
    for (size_t i = 0; i + 2 < r.text.size(); ++i) {
        const auto a = static_cast<unsigned char>(r.text[i]);
        const auto b = static_cast<unsigned char>(r.text[i + 1]);
        // 0xE0 can only be a lead byte in UTF-8, so each character counts once, at its first byte:
        // E0 A4 95 adds 1 and its two continuation bytes add nothing. Vowel signs count as well as
        // letters.
        devanagari += a == 0xE0 && (b == 0xA4 || b == 0xA5) ? 1 : 0;
    }
    EXPECT_GE(devanagari, 10) << r.text;
}

// Appends the pattern to `head`: repeated({1}, {7, 8}, 2) gives 1, 7, 8, 7, 8.
std::vector<int> repeated(std::vector<int> head, const std::vector<int>& pattern, int times) {
    for (int i = 0; i < times; ++i) {
        head.insert(head.end(), pattern.begin(), pattern.end());
    }
    return head;
}

TEST(WhisperRepetitionGuard, cuts_loops_but_keeps_speech_that_repeats) {
    const std::vector<int> sentence{10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21};
    struct Case {
        const char* what;
        std::vector<int> tokens;
        bool at_limit;
        size_t excess;
    };
    // The excess is the number of tokens to drop so that one copy of the loop remains: 16 single
    // tokens give 15, a pair 8 times gives 7 * 2 = 14, four tokens 4 times give 3 * 4 = 12. One
    // repeat fewer gives 0 for the single token and for the group of four. The 12-token sentence
    // may be said 4 times, but 3 copies that run into the token limit count as a loop, with 2 * 12
    // = 24 to drop.
    const Case cases[] = {
        {"one token 16 times", repeated({1, 2}, {7}, 16), false, 15},
        {"one token 15 times", repeated({1, 2}, {7}, 15), false, 0},
        {"a word pair 8 times", repeated({1}, {7, 8}, 8), false, 14},
        {"four tokens 4 times", repeated({}, {5, 6, 7, 8}, 4), false, 12},
        {"four tokens 3 times", repeated({}, {5, 6, 7, 8}, 3), false, 0},
        {"\"no\" said four times", repeated({1}, {9}, 4), false, 0},
        {"a sentence said 4 times", repeated({}, sentence, 4), false, 0},
        {"a sentence until the limit", repeated({3}, sentence, 3), true, 24},
        {"plain text at the limit", {1, 2, 3, 4, 5, 6, 7, 8, 9}, true, 0},
        {"nothing yet", {}, false, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(loop_excess(c.tokens, c.at_limit), c.excess) << c.what;
    }
}

TEST(WhisperCpu, this_machine_runs_the_engine) {
    // Every test above ran ggml's AVX2 code here, so the check must agree.
    EXPECT_TRUE(cpu_supported());
    EXPECT_GE(default_threads(), 1);
}

// Unknown and empty codes give an empty name instead of an exception, so a caller has to check for
// that.
TEST(WhisperLanguages, codes_map_to_whisper_names) {
    EXPECT_EQ(language_name("hi"), "hindi");
    EXPECT_EQ(language_name("en"), "english");
    EXPECT_EQ(language_name("ta"), "tamil");
    EXPECT_EQ(language_name("haw"), "hawaiian");
    EXPECT_EQ(language_name("xx"), "");
    EXPECT_EQ(language_name(""), "");
}

}  // namespace
}  // namespace tavaro::whisper
