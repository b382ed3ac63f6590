// The speech passes against a local proxy server: what each request carries,
// how many are in flight, the filters on the answers and the 401 renewal.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pipeline/audio_chunks.h"
#include "pipeline/speech_to_text.h"
#include "pipeline/wav_file.h"
#include "pipeline_fixture.h"

using namespace tavaro;
using namespace tavaro::test;
using namespace std::chrono_literals;
using pipeline::SpeechToText;

namespace {

// Ties the speech passes to the proxy, settings, log and temporary folder of one PipelineEnv.
// GoogleTest builds a new fixture for each test, so tokens, scripted answers and recorded requests
// don't carry over from one test to the next.
class SpeechToTextTest : public ::testing::Test {
  protected:
    SpeechToText stt() { return SpeechToText(env_.account.proxy(), env_.account.token_source()); }
    // The recording's chunk i filled with (i + 1) / 10, so every request
    // shows which chunk it carried.
    static std::vector<float> tagged_recording(std::size_t seconds, int rate) {
        std::vector<float> samples(seconds * static_cast<std::size_t>(rate));
        const std::size_t per_chunk = 25 * static_cast<std::size_t>(rate);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            // The integer division gives the chunk index: at 16000 Hz a chunk holds 400000
            // samples, so sample 399999 is tagged 0.1 and sample 400000 is tagged 0.2.
            samples[i] = static_cast<float>(i / per_chunk + 1) / 10.0f;
        }
        return samples;
    }
    // The scratch path lies in the folder that chunk_files() lists, so a WAV left behind by
    // decoding would show up there as well.
    DecodedWav file_of(const RecordedRequest& request) {
        return decode_wav(request.part("file").bytes, env_.dir / "scratch.wav");
    }
    // Looks only at the top level of the test's folder and only at names ending in .wav, which
    // leaves out the other files kept there.
    std::vector<std::string> chunk_files() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(env_.dir.path())) {
            if (entry.path().extension() == ".wav") {
                names.push_back(entry.path().filename().string());
            }
        }
        return names;
    }

    PipelineEnv env_;
};

}  // namespace

TEST_F(SpeechToTextTest, no_frames_make_no_request) {
    auto s = stt();
    EXPECT_EQ(s.transcribe_english(pipeline::AudioFrames{}, 16000).text, "");
    EXPECT_EQ(s.transcribe_indic(pipeline::AudioFrames{}, 16000, "transcribe", "hi-IN"), "");
    EXPECT_EQ(s.translate_to_english({}, 16000), "");
    EXPECT_EQ(env_.server.count(), 0u);
}

TEST_F(SpeechToTextTest, every_request_is_a_float_wav_part_with_the_operations_fields) {
    // The English pass has its own endpoint, while the Indic pass and the translation share /stt.
    // That is why both of them return the same text below.
    env_.server.answer("/stt-en", {200, stt_en_answer("hello there")});
    env_.server.answer("/stt", {200, stt_answer("namaste")});
    const int rate = 22050;
    // One second of audio stays under the 25 s chunk length, so each operation sends exactly one
    // request.
    std::vector<float> samples(rate);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // A sine has many distinct fractional values, so a detour through 16-bit samples would
        // break the exact comparison at the end of the test.
        samples[i] = std::sin(static_cast<float>(i) * 0.01f) * 0.8f;
    }
    auto s = stt();
    EXPECT_EQ(s.transcribe_english(samples, rate).text, "hello there");
    EXPECT_EQ(s.transcribe_indic(samples, rate, "transcribe", "ta-IN"), "namaste");
    EXPECT_EQ(s.translate_to_english(samples, rate), "namaste");

    using Fields = std::map<std::string, std::string>;
    // The operations run one after the other, so the first /stt request is the transcription and
    // the second is the translation.
    const auto stt_requests = env_.server.requests("/stt");
    ASSERT_EQ(stt_requests.size(), 2u);
    struct Case {
        RecordedRequest request;
        Fields fields;
    };
    for (const Case& c :
         {Case{env_.server.requests("/stt-en").at(0), Fields{}},
          Case{stt_requests[0],
               Fields{{"model", "saaras:v3"}, {"language_code", "ta-IN"}, {"mode", "transcribe"}}},
          Case{
              stt_requests[1],
              Fields{{"model", "saaras:v3"}, {"language_code", "en-IN"}, {"mode", "translate"}}}}) {
        SCOPED_TRACE(c.request.path);
        EXPECT_EQ(c.request.method, "POST");
        EXPECT_EQ(c.request.header("Authorization"), "Bearer token-0");
        EXPECT_EQ(c.request.fields, c.fields);
        // The audio file is the one part beyond the text fields. The English request has no fields
        // and so must consist of that part alone.
        ASSERT_EQ(c.request.parts.size(), 1 + c.fields.size());
        const auto& file = c.request.part("file");
        EXPECT_EQ(file.file_name, "input.wav");
        EXPECT_EQ(file.content_type, "audio/wav");
        EXPECT_EQ(file.bytes.substr(0, 4), "RIFF");
        // In a WAV file whose fmt chunk comes first, the format code starts at byte 20, after 12
        // bytes of RIFF header and 8 of chunk header. It is little-endian, so this byte holds the
        // low half.
        EXPECT_EQ(file.bytes[20], 3) << "format code 3, IEEE float";
        const auto wav = file_of(c.request);
        EXPECT_EQ(wav.info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
        EXPECT_EQ(wav.info.channels, 1);
        EXPECT_EQ(wav.info.samplerate, rate);
        // Compared exactly, without a tolerance: the samples have to arrive bit for bit as floats,
        // at the caller's own rate and not resampled.
        EXPECT_EQ(wav.samples, samples);
    }
    EXPECT_TRUE(chunk_files().empty()) << "no chunk goes to disk";
}

TEST_F(SpeechToTextTest, one_sample_past_25_seconds_is_a_second_chunk_that_is_sent) {
    env_.server.answer("/stt-en", {200, stt_en_answer("word")});
    // This makes 400001 samples: one full chunk of 400000 and a rest of a single sample, which
    // must not be dropped as too short.
    std::vector<float> samples(25 * 16000 + 1, 0.25f);
    EXPECT_EQ(stt().transcribe_english(samples, 16000).text, "word word");
    const auto requests = env_.server.requests("/stt-en");
    ASSERT_EQ(requests.size(), 2u);
    // Chunks are sent in parallel and may reach the server in either order, so the lengths are
    // compared as a sorted multiset.
    std::multiset<sf_count_t> lengths;
    for (const auto& r : requests) {
        lengths.insert(file_of(r).info.frames);
    }
    EXPECT_EQ(lengths, (std::multiset<sf_count_t>{1, 400000}));
}

TEST_F(SpeechToTextTest, five_chunks_go_out_at_most_three_at_a_time_each_once) {
    // Answers wait until three requests overlap at the server, then long
    // enough that a fourth would arrive if the pool let one out.
    env_.server.answer("/stt-en",
                       ScriptedAnswer{200, stt_en_answer("part"), 500ms}.once_in_flight(3));
    // At 25 s a chunk, 120 s make four full chunks and a fifth of 20 s.
    const auto samples = tagged_recording(120, 16000);
    EXPECT_EQ(stt().transcribe_english(samples, 16000).text, "part part part part part");
    const auto requests = env_.server.requests("/stt-en");
    ASSERT_EQ(requests.size(), 5u);
    // Exactly three, not just at most three: a pool that sent the chunks one by one would fail
    // here too.
    EXPECT_EQ(env_.server.max_in_flight(), 3);
    // Each chunk carries its own tag, so five different first samples in five requests mean that
    // no chunk was sent twice or left out.
    std::set<float> chunks_seen;
    for (const auto& r : requests) {
        const auto wav = file_of(r);
        ASSERT_FALSE(wav.samples.empty());
        chunks_seen.insert(wav.samples.front());
        // Turns the tag back into an index: 0.3 * 10 + 0.5 is about 3.5, cut to 3, less 1 gives
        // chunk 2. The added half absorbs the float error of the tag.
        const std::size_t index = static_cast<std::size_t>(wav.samples.front() * 10.0f + 0.5f) - 1;
        const auto expected = pipeline::split_chunks(samples, 16000).at(index);
        EXPECT_TRUE(
            std::equal(wav.samples.begin(), wav.samples.end(), expected.begin(), expected.end()))
            << "chunk " << index;
    }
    EXPECT_EQ(chunks_seen.size(), 5u);
}

TEST_F(SpeechToTextTest, no_speech_above_the_threshold_drops_text_and_language) {
    struct Case {
        double no_speech;
        const char* text;
        const char* language;
    };
    std::vector<float> samples(16000, 0.5f);
    // The limit itself still counts as speech: 0.60 is kept and 0.61 is dropped, so the comparison
    // has to be a strict one.
    for (const Case c : {Case{0.6, "kept", "hindi"}, Case{0.61, "", ""}}) {
        // The spaces around the text and the language show that both are trimmed before they are
        // returned or logged.
        env_.server.answer("/stt-en", {200, stt_en_answer("  kept  ", " hindi ", c.no_speech)});
        const auto result = stt().transcribe_english(samples, 16000);
        EXPECT_EQ(result.text, c.text) << c.no_speech;
        EXPECT_EQ(result.language, c.language) << c.no_speech;
    }
    EXPECT_TRUE(env_.logged("Groq STT chunk 0 [hindi] no_speech=0.60: kept"));
    // The answer is logged before the filter decides, so the log still shows the text of a chunk
    // that is then discarded.
    EXPECT_TRUE(env_.logged("Groq STT chunk 0 [hindi] no_speech=0.61: kept"));
    EXPECT_TRUE(env_.logged(
        "Groq STT chunk 0: discarding (no_speech_prob=0.61 \u2014 likely hallucination)"));
}

TEST_F(SpeechToTextTest, hallucinations_are_dropped_by_every_operation) {
    std::vector<float> samples(16000, 0.5f);
    env_.server.answer("/stt-en", {200, stt_en_answer("Thanks for watching!")});
    env_.server.answer("/stt", {200, stt_answer("Subscribe.")});
    auto s = stt();
    // The language is checked here because it must go with the dropped text; otherwise a
    // hallucinated chunk could still influence which language is picked.
    EXPECT_EQ(s.transcribe_english(samples, 16000).language, "");
    EXPECT_EQ(s.transcribe_indic(samples, 16000, "transcribe", "hi-IN"), "");
    EXPECT_EQ(s.translate_to_english(samples, 16000), "");
    // These two passes share an endpoint but log under different prefixes, and both log the raw
    // answer before the filter empties it.
    EXPECT_TRUE(env_.logged("Sarvam STT chunk 0: Subscribe."));
    EXPECT_TRUE(env_.logged("REST chunk 0: Subscribe."));
}

TEST_F(SpeechToTextTest, a_401_renews_the_token_once_and_resends) {
    std::vector<float> samples(16000, 0.5f);
    // The answers are used in order: the first request gets the 401 and the resend gets the
    // transcript.
    env_.server.script("/stt-en", {{401, "{}"}, {200, stt_en_answer("after renewal")}});
    EXPECT_EQ(stt().transcribe_english(samples, 16000).text, "after renewal");
    const auto requests = env_.server.requests("/stt-en");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer token-0");
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer token-1");
    // The resend must carry the same audio, so the request body has to survive the first attempt
    // unchanged.
    EXPECT_EQ(requests[0].part("file").bytes, requests[1].part("file").bytes);
    EXPECT_EQ(env_.server.count("/auth/v1/token"), 1u) << "forced, though the token had an hour";
    // The renewed token is also stored in the settings, so it outlives this one request.
    EXPECT_EQ(env_.settings.get_string("auth_token"), "token-1");
    EXPECT_TRUE(env_.logged("Groq STT 401 \u2014 refreshing token and retrying"));
}

TEST_F(SpeechToTextTest, a_second_401_or_a_failure_makes_the_chunk_empty) {
    std::vector<float> samples(16000, 0.5f);
    struct Case {
        const char* name;
        std::vector<ScriptedAnswer> answers;
        std::size_t requests;
        const char* log_prefix;
    };
    // Only a 401 leads to a second request; a 500 or an unusable body is final after one. The
    // single scripted 401 answers both the first request and the resend. The last two prefixes end
    // at the colon, which leaves the wording of the parse error open.
    for (const Case& c :
         {Case{"401 twice", {{401, "{}"}}, 2, "Sarvam STT chunk 0 error: HTTP 401"},
          Case{"server error", {{500, "{}"}}, 1, "Sarvam STT chunk 0 error: HTTP 500"},
          Case{"not JSON", {{200, "<html>"}}, 1, "Sarvam STT chunk 0 error: "},
          Case{"wrong type", {{200, R"({"transcript":7})"}}, 1, "Sarvam STT chunk 0 error: "}}) {
        SCOPED_TRACE(c.name);
        // The recorded requests would otherwise add up over the cases and spoil the count for each
        // one.
        env_.server.clear_requests();
        env_.server.script("/stt", c.answers);
        // A failed chunk is reported as empty text and a log line, not as an exception to the
        // caller.
        EXPECT_EQ(stt().transcribe_indic(samples, 16000, "transcribe", "hi-IN"), "");
        EXPECT_EQ(env_.server.count("/stt"), c.requests);
        EXPECT_TRUE(env_.logged_prefix(c.log_prefix));
    }
    EXPECT_TRUE(env_.logged("Sarvam STT 401 \u2014 refreshing token and retrying"));
}

TEST_F(SpeechToTextTest, a_failed_renewal_fails_the_chunk_only) {
    // Renewal itself is refused here, so there is no new token to resend with.
    env_.server.answer("/auth/v1/token?grant_type=refresh_token", {400, "{}"});
    env_.server.answer("/stt", {401, "{}"});
    // 30 s make two chunks, of 25 s and 5 s, which shows that the failure of one does not keep the
    // other from being sent.
    const auto samples = tagged_recording(30, 16000);
    EXPECT_EQ(stt().translate_to_english(samples, 16000), "");
    EXPECT_EQ(env_.server.count("/stt"), 2u) << "one request per chunk, no resend";
    EXPECT_TRUE(env_.logged_prefix("REST Sarvam chunk 0 error: Auth token expired"));
    EXPECT_TRUE(env_.logged_prefix("REST Sarvam chunk 1 error: Auth token expired"));
}

TEST(WavFile, a_chunk_built_in_memory_is_the_file_the_writer_writes) {
    TempDir dir;
    // The lengths cover a file with no samples at all, a single sample, and a little over two
    // seconds that don't end on a round number.
    for (const std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{44100 * 2 + 7}}) {
        std::vector<float> samples(length);
        for (std::size_t i = 0; i < length; ++i) {
            samples[i] = static_cast<float>(i % 200) / 200.0f - 0.5f;
        }
        pipeline::write_float_wav(dir / "on_disk.wav", samples, 44100);
        // Compares whole files, header included, so the two ways of building a WAV cannot drift
        // apart in any byte.
        EXPECT_EQ(pipeline::float_wav_bytes(samples, 44100),
                  pipeline::read_whole_file(dir / "on_disk.wav"))
            << length << " samples";
    }
}

TEST(WavFile, failed_creations_on_several_threads_each_say_why) {
    // libsndfile keeps the reason of a failed open in one process-wide
    // place; chunk threads that fail together must not garble it.
    TempDir dir;
    const std::vector<float> samples(160, 0.25f);
    // The folder "gone" is not created, so each attempt to open a file in it fails. The number
    // gives each thread a path of its own, by which a mixed-up message can be told.
    const auto chunk = [&](int t) { return dir / "gone" / ("chunk" + std::to_string(t) + ".wav"); };
    // Turns the outcome into text that can be compared. If a file is created after all, "created"
    // matches no expected message and the test fails.
    const auto failure = [&](const std::filesystem::path& path) {
        try {
            pipeline::write_float_wav(path, samples, 16000);
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
        return std::string("created");
    };
    // The reason in the system's own words, as one failure alone gives it.
    const std::string prefix = "cannot create " + chunk(-1).string() + ": ";
    const std::string alone = failure(chunk(-1));
    // Must hold before the prefix is cut off below, because otherwise the remainder would not be
    // the system's reason.
    ASSERT_TRUE(alone.starts_with(prefix)) << alone;
    const std::string reason = alone.substr(prefix.size());
    ASSERT_FALSE(reason.empty());

    constexpr int kThreads = 8;
    // A starting gate: each thread counts itself in and spins until all eight are there, so that
    // their failing opens overlap as closely as possible.
    std::atomic<int> ready{0};
    std::vector<std::string> messages(kThreads);
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        // The index is copied because the loop goes on changing it while the threads run. The rest
        // is captured by reference and stays alive until the joins below.
        workers.emplace_back([&, t] {
            ++ready;
            while (ready.load() < kThreads) {
            }
            // Each thread writes only its own element of a vector that was sized beforehand, so no
            // lock is needed.
            messages[static_cast<std::size_t>(t)] = failure(chunk(t));
        });
    }
    for (auto& w : workers) {
        w.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(messages[static_cast<std::size_t>(t)],
                  "cannot create " + chunk(t).string() + ": " + reason);
    }
}

TEST_F(SpeechToTextTest, hostile_numbers_and_control_characters_in_answers_are_defused) {
    std::vector<float> samples(16000, 0.5f);
    // 1e308 takes 309 digits before the point; the log line once read past
    // a 64-byte buffer to print it.
    env_.server.answer("/stt-en", {200, stt_en_answer("noise", "english", 1e308)});
    EXPECT_EQ(stt().transcribe_english(samples, 16000).text, "");
    // Only the first ten digits are checked, so the line may be cut short after them. The value is
    // far above the no-speech limit, which is why the text comes back empty.
    EXPECT_TRUE(env_.logged_prefix("Groq STT chunk 0 [english] no_speech=1000000000"));

    // Built by length, because a zero byte inside a plain literal would end the string there when
    // it is converted.
    const std::string nul(1, '\0');
    env_.server.answer(
        "/stt-en",
        {200, stt_en_answer("he" + nul + "llo\x07 \u202Edlrow\u202C\t\u2066x\u2069\r\n\u0085end",
                            "eng" + nul + "lish")});
    const auto result = stt().transcribe_english(samples, 16000);
    // Tab, newline and the ordinary space stay. The zero byte, the bell, the carriage return,
    // U+0085 and the four direction marks are removed without a replacement, so "he" and "llo"
    // close up to "hello".
    EXPECT_EQ(result.text, "hello dlrow\tx\nend");
    EXPECT_EQ(result.language, "english");
}
