// Whole dictation runs, from a recording to the paste, against a local proxy
// server: every ending of a run, both routes and the second pass.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "pipeline/dictation_pipeline.h"
#include "pipeline/prompts.h"
#include "pipeline_fixture.h"
#include "textfix/fillers.h"
#include "textfix/indian_numbers.h"
#include "textfix/punctuation.h"

using namespace tavaro;
using namespace tavaro::test;
using namespace std::chrono_literals;
using pipeline::DictationPipeline;

namespace {

constexpr char kDevanagari[] =
    "\u0928\u092e\u0938\u094d\u0924\u0947 \u0926\u0941\u0928\u093f\u092f\u093e";
// Used in two roles: as the second pass's answer for Urdu, and inside a transcript reported as
// English, where the characters and not the language have to trigger romanizing.
constexpr char kArabicScript[] = "\u0633\u0644\u0627\u0645 \u062f\u0646\u06cc\u0627";

// Holds one environment with a local server, settings, paster, pill and telemetry. GoogleTest
// builds a new fixture for each test, so counts start at zero there. Tests that loop over cases
// mostly create a PipelineEnv per case instead, so one case's requests and notices do not add to
// the next one's.
class DictationRunTest : public ::testing::Test {
  protected:
    // Tests check pastes, pill calls and requests straight after this returns, so the run has to
    // be finished by then. The cancel test needs to act during a run and therefore starts its
    // pipeline on a thread of its own.
    void run(pipeline::Recording recording) {
        DictationPipeline pipeline(env_.deps());
        pipeline.process_audio_rest(std::move(recording));
    }
    // 16000 frames at 16000 Hz are one second, and a level of 0.5 is far above the 0.06 at which a
    // recording counts as loud enough.
    void run_one_second(const std::string& context = "general") {
        run(make_recording(16000, 16000, 0.5f, context));
    }
    // Collects the system prompt, message 0, of each chat request; message 1 carries the
    // transcript. The length of the result is also the number of chat requests.
    std::vector<std::string> chat_systems() {
        std::vector<std::string> systems;
        for (const auto& r : env_.server.requests("/chat-en")) {
            systems.push_back(r.json["messages"][0]["content"].get<std::string>());
        }
        return systems;
    }
    // The directory iterator throws if the folder is missing and gives its files in no fixed
    // order, so index 0 is meaningful just when there is a single copy.
    std::vector<std::filesystem::path> debug_copies() {
        std::vector<std::filesystem::path> files;
        for (const auto& e : std::filesystem::directory_iterator(env_.paths.audio_debug_dir)) {
            files.push_back(e.path());
        }
        return files;
    }
    // The pill returned to ready exactly once, without an error flash.
    void expect_plain_ready() {
        EXPECT_EQ(env_.pill.ready.load(), 1);
        EXPECT_EQ(env_.pill.errors.load(), 0);
    }

    PipelineEnv env_;
};

}  // namespace

TEST_F(DictationRunTest, recordings_that_are_empty_quiet_or_cancelled_end_before_any_request) {
    struct Case {
        const char* name;
        pipeline::Recording recording;
        bool cancelled;
        const char* log;
        std::vector<TelemetryEvent> events;
    };
    pipeline::Recording empty;
    for (const Case& c : {
             // A cancelled run reports no telemetry. Loudness is judged by absolute value, so a
             // level of -0.059 is logged as 0.0590. The last case is printed as 0.0600 but still
             // skipped, because the exact 0.05999 is compared with the threshold and not the
             // rounded figure.
             Case{"cancelled", make_recording(16000, 16000), true, nullptr, {}},
             Case{"no frames", empty, false, "Skipped: audio_frames empty", {{"audio_empty", ""}}},
             Case{"quiet",
                  make_recording(16000, 16000, -0.059f),
                  false,
                  "Skipped: audio too quiet (energy=0.0590)",
                  {{"audio_quiet", "energy=0.0590"}}},
             Case{"rounds up",
                  make_recording(16000, 16000, 0.05999f),
                  false,
                  "Skipped: audio too quiet (energy=0.0600)",
                  {{"audio_quiet", "energy=0.0600"}}},
         }) {
        SCOPED_TRACE(c.name);
        PipelineEnv local;
        if (c.cancelled) {
            // The case is const and the pipeline gets a copy of the recording, so this works
            // because copies of a cancel token share one state.
            c.recording.cancel.cancel();
        }
        DictationPipeline(local.deps()).process_audio_rest(c.recording);
        EXPECT_EQ(local.server.count(), 0u);
        // The whole list is compared, so an additional event fails as well as a missing one.
        EXPECT_EQ(local.telemetry.events(), c.events);
        // Each of these early endings, the cancelled one included, must still return the pill to
        // ready.
        EXPECT_EQ(local.pill.ready.load(), 1);
        EXPECT_TRUE(local.logged("Processing audio via REST"));
        if (c.log != nullptr) {
            EXPECT_TRUE(local.logged(c.log));
        }
        EXPECT_TRUE(local.paster.texts().empty());
    }
}

TEST_F(DictationRunTest, a_peak_at_or_above_the_threshold_is_transcribed) {
    env_.server.answer("/stt-en", {200, stt_en_answer("")});
    // 0.06 itself is loud enough, so just lower levels are skipped. Full negative level passes
    // too, again by absolute value.
    for (const float level : {0.061f, 0.06f, -1.0f}) {
        // The environment is shared by the three levels, so the requests are cleared for the count
        // to be that of one run.
        env_.server.clear_requests();
        run(make_recording(16000, 16000, level));
        EXPECT_EQ(env_.server.count("/stt-en"), 1u) << level;
    }
    EXPECT_TRUE(env_.telemetry.events().empty());
}

TEST_F(DictationRunTest, transcribe_cleans_deterministically_and_pastes_with_a_space) {
    env_.settings.set("mode_type", "transcribe");
    const std::string said = "um the budget is 12 lakhs rupees comma thanks full stop";
    env_.server.answer("/stt-en", {200, stt_en_answer(said)});
    // Three seconds at 48 kHz are 144,000 frames. The debug copy checked below must keep this rate
    // and length, so it has to be written before any conversion.
    run(make_recording(3 * 48000, 48000));

    // The expected text is built with the same functions, from the inside out: spoken punctuation,
    // fillers, Indian numbers, then the user's corrections. Changing that order in the pipeline
    // can change the result and fail this test.
    const std::string expected = env_.corrections.apply_corrections(textfix::format_indian_numbers(
        textfix::strip_fillers(textfix::apply_punctuation_commands(said))));
    EXPECT_EQ(env_.paster.texts(), std::vector<std::string>{expected + " "});
    EXPECT_EQ(env_.server.count("/chat-en"), 0u);
    // The server counts by exact path: /stt-en has had a request, yet /stt must still be at zero.
    EXPECT_EQ(env_.server.count("/stt"), 0u);
    EXPECT_TRUE(env_.logged("Routing to Groq whisper-large-v3"));
    expect_plain_ready();

    const auto copies = debug_copies();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_TRUE(env_.logged("Debug audio saved: " + copies[0].string()));
    // The name depends on the clock, so just its length is compared: 8 digits, an underscore, 6
    // digits and ".wav" make 19 characters.
    EXPECT_EQ(copies[0].filename().string().size(), std::string("20250314_093005.wav").size());
    const auto wav = decode_wav(read_file(copies[0]), env_.dir / "scratch.wav");
    EXPECT_EQ(wav.info.samplerate, 48000);
    EXPECT_EQ(wav.info.frames, 3 * 48000);
}

TEST_F(DictationRunTest, indian_and_foreign_script_transcripts_are_romanized) {
    // first_text and language are what /stt-en answers. foreign_line says whether the log reports
    // a foreign script, and romanized_input is the text the first chat request must carry.
    struct Case {
        const char* name;
        std::string mode;
        std::string first_text;
        std::string language;
        std::string second_text;  // what "/stt" answers
        const char* code;         // what the second pass is asked for; null: no second pass
        bool foreign_line;
        std::string romanized_input;
    };
    // Hindi and Urdu are sent to /stt a second time, and that answer replaces the first
    // transcript. If the second pass brings no text, the first one, "namaste", is romanized
    // instead. English has no second pass, but foreign characters in its transcript still send it
    // to be romanized. "hindi" and "Urdu" differ in their capitals, so the language lookup must
    // accept both spellings.
    for (const Case& c : {
             Case{"Hindi", "transcribe", "namaste duniya", "hindi", kDevanagari, "hi-IN", false,
                  kDevanagari},
             Case{"Urdu", "transcribe", "salaam", "Urdu", kArabicScript, "ur-IN", true,
                  kArabicScript},
             Case{"empty second pass", "transcribe", "namaste", "hindi", "", "hi-IN", false,
                  "namaste"},
             Case{"English with Chinese", "transcribe", "hello \u4f60\u597d", "english", "",
                  nullptr, true, "hello \u4f60\u597d"},
             Case{"English with Arabic", "clean", std::string("hello ") + kArabicScript, "english",
                  "", nullptr, true, std::string("hello ") + kArabicScript},
         }) {
        SCOPED_TRACE(c.name);
        PipelineEnv local;
        local.settings.set("mode_type", c.mode);
        local.server.answer("/stt-en", {200, stt_en_answer(c.first_text, c.language)});
        // Prepared for the English cases too, although they must not ask for it; the request list
        // below shows whether they did.
        local.server.answer("/stt", {200, stt_answer(c.second_text)});
        local.server.answer("/chat-en", {200, chat_answer("namaste duniya")});
        DictationPipeline(local.deps()).process_audio_rest(make_recording(16000, 16000));

        const auto stt = local.server.requests("/stt");
        if (c.code != nullptr) {
            ASSERT_EQ(stt.size(), 1u);
            EXPECT_EQ(stt[0].fields.at("language_code"), c.code);
            // The second pass asks for a transcript in the spoken language. The translate route
            // uses the same endpoint with the mode "translate".
            EXPECT_EQ(stt[0].fields.at("mode"), "transcribe");
            EXPECT_TRUE(local.logged("Indic language [" + c.language +
                                     "] \u2014 re-running via Sarvam (" + c.code + ")"));
        } else {
            EXPECT_TRUE(stt.empty());
        }
        EXPECT_EQ(
            local.logged("Foreign script detected [" + c.language + "] \u2014 romanizing directly"),
            c.foreign_line);
        const auto chats = local.server.requests("/chat-en");
        // At least one, because in clean mode a polishing request may follow. Romanizing has to
        // come first, so the first request is the one examined.
        ASSERT_GE(chats.size(), 1u);
        EXPECT_EQ(chats[0].json["messages"][0]["content"], pipeline::kRomanizeSystem);
        EXPECT_EQ(chats[0].json["messages"][1]["content"],
                  "<raw_transcript>" + c.romanized_input + "</raw_transcript>");
        ASSERT_EQ(local.paster.texts().size(), 1u);
        // The last word is compared without its first letter, so its capitalization does not
        // matter. The space at the end is the one added to each paste.
        EXPECT_TRUE(local.paster.texts()[0].ends_with("uniya ")) << local.paster.texts()[0];
        EXPECT_EQ(local.pill.ready.load(), 1);
    }
}

TEST_F(DictationRunTest, transform_polishes_with_the_target_context) {
    // The spoken text is lower case with a filler opening, so pasting it raw could not pass for
    // the polished answer. No mode is set here, which means the environment's default has to be
    // one that polishes.
    const std::string said = "so basically i wanted to tell you that the meeting moved to friday";
    env_.server.answer("/stt-en", {200, stt_en_answer(said)});
    env_.server.answer(
        "/chat-en", {200, chat_answer("I wanted to tell you that the meeting moved to Friday.")});
    run_one_second("email");
    EXPECT_EQ(env_.paster.texts(),
              std::vector<std::string>{"I wanted to tell you that the meeting moved to Friday. "});
    const auto systems = chat_systems();
    ASSERT_EQ(systems.size(), 1u);
    // The target's context is appended to the fixed polishing prompt on a line of its own, so the
    // prompt is checked by its beginning.
    EXPECT_TRUE(systems[0].starts_with(pipeline::kPolishSystem + "\nCONTEXT:  Correct grammar"));
    expect_plain_ready();
}

TEST_F(DictationRunTest, a_rate_limited_polish_pastes_the_raw_text_and_says_so_once) {
    // Clean takes its transcript from /stt-en and translate from /stt, so both get the same words.
    // Just the chat endpoint is limited, answering 429, and that must cost the user neither the
    // paste nor the return to ready.
    for (const char* mode : {"clean", "translate"}) {
        SCOPED_TRACE(mode);
        PipelineEnv local;
        local.settings.set("mode_type", mode);
        // Long enough for Transform to ask the model at all.
        const std::string said = "so the meeting with the whole team has moved to friday morning";
        local.server.answer("/stt-en", {200, stt_en_answer(said)});
        local.server.answer("/stt", {200, nlohmann::json{{"transcript", said}}.dump()});
        local.server.answer("/chat-en", {429, R"({"error":"rate_limit_exceeded"})"});
        DictationPipeline(local.deps()).process_audio_rest(make_recording(16000, 16000));
        ASSERT_EQ(local.paster.texts().size(), 1u);
        // Exactly one notice per run, however many chat requests were refused.
        EXPECT_EQ(local.pill.rate_limits.load(), 1);
        EXPECT_EQ(local.pill.ready.load(), 1);
    }
}

TEST_F(DictationRunTest, translate_is_never_romanized_and_never_sent_to_stt_en) {
    env_.settings.set("mode_type", "translate");
    env_.server.answer("/stt", {200, stt_answer("He said namaste to me")});
    // The model adds an explanation in brackets. The paste expected below lacks "(hello)", so the
    // pipeline has to remove it after the answer arrives.
    env_.server.answer("/chat-en", {200, chat_answer("He said namaste (hello) to me.")});
    run_one_second("chat");
    EXPECT_EQ(env_.server.count("/stt-en"), 0u);
    const auto stt = env_.server.requests("/stt");
    ASSERT_EQ(stt.size(), 1u);
    // Translate makes a single speech request that asks for English directly, so there is no first
    // transcript whose language could start a second pass.
    EXPECT_EQ(stt[0].fields.at("language_code"), "en-IN");
    EXPECT_EQ(stt[0].fields.at("mode"), "translate");
    // A single chat request with the cleanup prompt, which rules out a romanizing request before
    // or after it.
    EXPECT_EQ(chat_systems(), std::vector<std::string>{pipeline::kTranslateCleanup});
    EXPECT_EQ(env_.paster.texts(), std::vector<std::string>{"He said namaste to me. "});
    expect_plain_ready();
}

TEST_F(DictationRunTest, an_empty_transcript_pastes_and_reports_nothing) {
    for (const char* mode : {"clean", "transcribe", "translate"}) {
        SCOPED_TRACE(mode);
        PipelineEnv local;
        local.settings.set("mode_type", mode);
        // Whisper is known to invent this phrase when it hears no speech. It must be handled like
        // no transcript at all, so clean and transcribe paste nothing although words came back.
        local.server.answer("/stt-en", {200, stt_en_answer("Thanks for watching!")});
        local.server.answer("/stt", {200, stt_answer("")});
        DictationPipeline(local.deps()).process_audio_rest(make_recording(16000, 16000));
        // One request in total, the speech request: without words there is nothing to send to the
        // chat model or to a second pass.
        EXPECT_EQ(local.server.count(), 1u);
        // attempts also counts pastes that failed, so zero means the paster was not called at all.
        EXPECT_EQ(local.paster.attempts, 0);
        EXPECT_TRUE(local.telemetry.events().empty());
        EXPECT_EQ(local.pill.ready.load(), 1);
    }
}

TEST_F(DictationRunTest, a_cancel_after_the_stop_lets_requests_run_but_pastes_nothing) {
    // The answer is held back for 300 ms so that the cancel below arrives while the request is
    // still under way.
    env_.server.answer("/stt-en", {200, stt_en_answer("some words"), 300ms});
    DictationPipeline pipeline(env_.deps());
    auto recording = make_recording(16000, 16000);
    // Copied before the recording is moved into the thread. The copy shares its state with the
    // token inside the recording, so cancelling here reaches the running pipeline.
    const CancelToken cancel = recording.cancel;
    // mutable is needed because the captured recording is moved out; in a const lambda the move
    // would turn into a copy.
    std::thread worker([&pipeline, r = std::move(recording)]() mutable {
        pipeline.process_audio_rest(std::move(r));
    });
    // Cancelling before the request has reached the server would test an early ending instead, so
    // the test waits for it first.
    ASSERT_TRUE(env_.server.wait_for_requests(1, "/stt-en"));
    cancel.cancel();
    worker.join();
    EXPECT_EQ(env_.server.count("/stt-en"), 1u);
    EXPECT_EQ(env_.paster.attempts, 0);
    expect_plain_ready();
}

TEST_F(DictationRunTest, the_paste_is_tried_three_times) {
    struct Case {
        const char* mode;
        int failures;
        std::size_t pasted;
        const char* log;  // null: no paste error line
    };
    // failures is the number of tries that fail before one succeeds. With 2 the third try pastes,
    // and with 3 nothing is pasted and the run gives up, so each case ends after exactly 3
    // attempts. The translate route has its own wording in the log.
    for (const Case& c : {Case{"transcribe", 2, 1, nullptr},
                          Case{"transcribe", 3, 0, "Paste error (non-translate path): clipboard"},
                          Case{"translate", 3, 0, "Paste error (translate path): clipboard"}}) {
        SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.failures));
        PipelineEnv local;
        local.settings.set("mode_type", c.mode);
        local.paster.failures = c.failures;
        local.server.answer("/stt-en", {200, stt_en_answer("hello")});
        local.server.answer("/stt", {200, stt_answer("hello")});
        local.server.answer("/chat-en", {200, chat_answer("Hello.")});
        DictationPipeline(local.deps()).process_audio_rest(make_recording(16000, 16000));
        EXPECT_EQ(local.paster.attempts, 3);
        EXPECT_EQ(local.paster.texts().size(), c.pasted);
        // Checked in both directions: a paste that succeeds on the third try must not leave an
        // error line for the two before it.
        EXPECT_EQ(local.logged_prefix("Paste error"), c.log != nullptr);
        if (c.log != nullptr) {
            EXPECT_TRUE(local.logged_prefix(c.log));
            EXPECT_EQ(local.telemetry.events(),
                      (std::vector<TelemetryEvent>{
                          {"paste_error", "clipboard is held by another application"}}));
            EXPECT_EQ(local.pill.notices(), std::vector{pipeline::Notice::paste_failed});
            // The pipeline must not set ready itself here, because that would replace the notice
            // at once.
            EXPECT_EQ(local.pill.ready.load(), 0) << "the notice returns to ready itself";
        } else {
            EXPECT_TRUE(local.telemetry.events().empty());
            EXPECT_EQ(local.pill.ready.load(), 1);
        }
    }
}

TEST_F(DictationRunTest, a_failing_speech_pass_ends_the_run_with_a_notice) {
    struct Case {
        const char* mode;
        const char* log;
    };
    // A rate no chunk can be cut at fails the speech pass itself.
    constexpr char kWhy[] = "sample rate must be positive";
    for (const Case& c :
         {Case{"clean", "_process_audio_rest error (non-translate): sample rate must be positive"},
          Case{"translate", "REST error: sample rate must be positive"}}) {
        SCOPED_TRACE(c.mode);
        PipelineEnv local;
        local.settings.set("mode_type", c.mode);
        auto recording = make_recording(16000, 16000);
        // Set after the recording was built with a proper rate, so the samples are fine and the
        // failure arises when the speech pass cuts its chunks.
        recording.sample_rate = 0;
        DictationPipeline(local.deps()).process_audio_rest(std::move(recording));
        EXPECT_TRUE(local.logged_prefix(c.log)) << read_file(local.paths.log_path);
        const auto events = local.telemetry.events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].event, "rest_error");
        // Compared by its beginning, because the details may continue after the message.
        EXPECT_TRUE(events[0].details.starts_with(kWhy)) << events[0].details;
        // These deps do not carry the FakeRecorder defined below, which reports that history is
        // kept. The runs that do carry it expect speech_saved when a speech request fails.
        EXPECT_EQ(local.pill.notices(), std::vector{pipeline::Notice::speech_failed});
        EXPECT_EQ(local.pill.ready.load(), 0);
        EXPECT_EQ(local.paster.attempts, 0);
    }
}

TEST_F(DictationRunTest, a_data_folder_that_cannot_hold_chunk_files_does_not_matter) {
    // Chunks are built in memory: the folder their files once went to may
    // be gone, and a 30 s recording still goes out as its two chunks.
    env_.settings.set("mode_type", "transcribe");
    env_.server.answer("/stt-en", {200, stt_en_answer("word")});
    auto deps = env_.deps();
    // Neither the folder nor the file exists. The last check also makes sure the run did not
    // create the folder.
    deps.paths.audio_tmp = env_.dir / "gone" / "input.wav";
    DictationPipeline(deps).process_audio_rest(make_recording(30 * 16000, 16000));
    // 480,000 frames go out as two chunks. Each is answered with "word", and the two answers are
    // joined with one space before the usual space at the end.
    EXPECT_EQ(env_.paster.texts(), std::vector<std::string>{"word word "});
    EXPECT_EQ(env_.server.count("/stt-en"), 2u);
    EXPECT_FALSE(std::filesystem::exists(env_.dir / "gone"));
}

TEST_F(DictationRunTest, telemetry_reaches_the_proxy_server_through_the_account) {
    auto deps = env_.deps();
    // Replaces the recording fake with the account's own sender, so the event travels over HTTP to
    // the local server.
    deps.send_telemetry = [this](const std::string& event, const std::string& details) {
        env_.account.send_telemetry(event, details);
    };
    // A level of 0.059 is just too quiet, which yields one known event without any speech request.
    DictationPipeline(deps).process_audio_rest(make_recording(16000, 16000, 0.059f));
    // The event may reach the server after the run has returned, so it is waited for before it is
    // read.
    ASSERT_TRUE(env_.server.wait_for_requests(1, "/telemetry"));
    const auto r = env_.server.requests("/telemetry").at(0);
    EXPECT_EQ(r.json["event"], "audio_quiet");
    EXPECT_EQ(r.json["details"], "energy=0.0590");
    EXPECT_EQ(r.header("Authorization"), "Bearer token-0");
}

namespace {

// Keeps the records in memory for the tests. The mutex lets a run record from another thread while
// a test reads.
class FakeRecorder final : public pipeline::DictationRecorder {
  public:
    void record(pipeline::DictationRecord record) noexcept override {
        std::lock_guard lock(mutex_);
        records_.push_back(std::move(record));
    }
    // Tells the pipeline that recordings are kept, which goes with the expected notice saying that
    // the speech was saved.
    bool keeps_history() const noexcept override { return true; }
    // Returns a copy made under the lock, so each call is a snapshot that later records do not
    // change.
    std::vector<pipeline::DictationRecord> records() {
        std::lock_guard lock(mutex_);
        return records_;
    }

  private:
    std::mutex mutex_;
    std::vector<pipeline::DictationRecord> records_;
};

// Throws PasteRefused, a type of its own, which has to end the attempts at once where the ordinary
// paste failure above is tried three times. Both methods count, so a call by either way is
// noticed.
class RefusingPaster final : public pipeline::Paster {
  public:
    void paste(const std::string&) override { ++attempts; }
    pipeline::PasteTarget paste_to_target(const std::string&) override {
        ++attempts;
        throw pipeline::PasteRefused("no window has the keyboard focus");
    }
    int attempts = 0;
};

// Takes an environment's deps but swaps the proxy, the paster and the recorder. The values are
// positional, so they must follow the order in which PipelineDeps declares its fields. The three
// swapped objects have to outlive the run.
pipeline::PipelineDeps deps_with(PipelineEnv& env, const net::ProxyServer& proxy,
                                 pipeline::Paster& paster, pipeline::DictationRecorder* recorder) {
    const auto d = env.deps();
    return pipeline::PipelineDeps{
        proxy,         d.tokens, d.send_telemetry,    d.pill,  paster, d.settings,
        d.corrections, d.paths,  d.paste_retry_delay, recorder};
}

}  // namespace

TEST_F(DictationRunTest, every_ending_with_audio_is_recorded_and_the_failures_are_told) {
    using pipeline::DictationOutcome;
    using pipeline::Notice;
    struct Case {
        const char* name;
        const char* mode;
        int stt_status;  // 0: the server is unreachable
        const char* transcript;
        DictationOutcome outcome;
        std::vector<Notice> notices;
        // Loud enough by default; the too quiet case overrides it with 0.01.
        float level = 0.5f;
    };
    // The notice depends on what the user can do next. Silence and a transcript without words both
    // give nothing_heard. An unreachable server and a 500 both give speech_saved, while a 501 on
    // the translate route says that translating is unavailable there. A successful paste needs no
    // notice.
    for (const Case& c : {
             Case{"pasted", "transcribe", 200, "hello there", DictationOutcome::pasted, {}},
             Case{"too quiet",
                  "transcribe",
                  200,
                  "hello there",
                  DictationOutcome::too_quiet,
                  {Notice::nothing_heard},
                  0.01f},
             Case{"no words",
                  "transcribe",
                  200,
                  "",
                  DictationOutcome::empty,
                  {Notice::nothing_heard}},
             Case{"server down",
                  "transcribe",
                  0,
                  "",
                  DictationOutcome::speech_failed,
                  {Notice::speech_saved}},
             Case{"server error",
                  "clean",
                  500,
                  "",
                  DictationOutcome::speech_failed,
                  {Notice::speech_saved}},
             Case{"no speech service for translate",
                  "translate",
                  501,
                  "",
                  DictationOutcome::speech_failed,
                  {Notice::translate_unavailable}},
         }) {
        SCOPED_TRACE(c.name);
        PipelineEnv local;
        FakeRecorder recorder;
        local.settings.set("mode_type", c.mode);
        // Both speech endpoints get the same status and transcript, so the mode alone decides
        // which one a case uses.
        local.server.answer("/stt-en", {c.stt_status, stt_en_answer(c.transcript)});
        local.server.answer("/stt", {c.stt_status, stt_answer(c.transcript)});
        // Port 1: nothing listens there, as when the proxy server is stopped.
        const net::ProxyServer stopped("http://127.0.0.1:1");
        // Status 0 swaps in the stopped proxy, so the answers prepared on the local server are not
        // reached and the connection itself fails.
        const auto deps = deps_with(local, c.stt_status == 0 ? stopped : local.account.proxy(),
                                    local.paster, &recorder);
        DictationPipeline(deps).process_audio_rest(make_recording(16000, 16000, c.level));
        EXPECT_EQ(local.pill.notices(), c.notices);
        const auto records = recorder.records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].outcome, c.outcome);
        EXPECT_EQ(records[0].output_mode, c.mode);
        // The complete audio is recorded whatever the outcome, even when it was too quiet to send,
        // so a failed run can be repeated from it.
        EXPECT_EQ(records[0].audio.size(), 16000u);
        // 16000 samples at 16000 per second are 1000 ms.
        EXPECT_EQ(records[0].duration, std::chrono::milliseconds(1000));
        // An error text is present exactly when the speech pass failed; too quiet and no words are
        // outcomes, not errors.
        EXPECT_EQ(records[0].error.empty(), c.outcome != DictationOutcome::speech_failed);
        if (c.outcome == DictationOutcome::too_quiet) {
            // The server has "hello there" ready, so the count shows that a quiet recording was
            // stopped before it was sent.
            EXPECT_EQ(local.server.count("/stt-en"), 0u);
        }
        if (c.outcome == DictationOutcome::pasted) {
            EXPECT_EQ(records[0].final_text, "hello there");
            EXPECT_EQ(records[0].stt_text, "hello there");
        }
    }
}

TEST_F(DictationRunTest, a_refused_paste_is_not_tried_again_and_keeps_the_text) {
    RefusingPaster paster;
    FakeRecorder recorder;
    env_.settings.set("mode_type", "transcribe");
    env_.server.answer("/stt-en", {200, stt_en_answer("hello there")});
    DictationPipeline(deps_with(env_, env_.account.proxy(), paster, &recorder))
        .process_audio_rest(make_recording(16000, 16000));
    // One attempt in place of three: with no window to receive the text, trying again would not
    // help.
    EXPECT_EQ(paster.attempts, 1);
    EXPECT_EQ(env_.pill.notices(), std::vector{pipeline::Notice::paste_failed});
    EXPECT_TRUE(env_.logged("Paste error (non-translate path): no window has the keyboard focus"));
    ASSERT_EQ(recorder.records().size(), 1u);
    EXPECT_EQ(recorder.records()[0].outcome, pipeline::DictationOutcome::paste_failed);
    // The text is recorded although it was not pasted, so it can still be found in the history.
    EXPECT_EQ(recorder.records()[0].final_text, "hello there");
}

// Two seconds of speech cannot hold a hundred kilobytes of text: such an
// answer is not typed into the user's window (a terminal runs every line of
// it) but kept in the history, with a notice.
TEST_F(DictationRunTest, an_answer_far_longer_than_the_recording_is_kept_not_pasted) {
    FakeRecorder recorder;
    env_.settings.set("mode_type", "transcribe");
    struct Case {
        std::size_t bytes;
        bool pasted;
    };
    // Fast speech is some 20 characters a second.
    for (const Case& c : {Case{100'000, false}, Case{2'000, false}, Case{120, true}}) {
        std::string answer;
        // The phrase has 12 characters, so the loop overshoots a little and one space is dropped
        // after it. The sizes become 100,007, 2,003 and 119 bytes. For two seconds of audio that
        // is about 1,000 characters a second in the middle case, which is refused, and about 60 in
        // the last, which is pasted.
        while (answer.size() < c.bytes) {
            answer += "hello there ";
        }
        answer.pop_back();
        env_.server.answer("/stt-en", {200, stt_en_answer(answer)});
        // The environment and the recorder are shared by the three cases, so pastes and notices
        // are compared with their counts before the run.
        const std::size_t pastes = env_.paster.texts().size();
        const std::size_t notices = env_.pill.notices().size();
        DictationPipeline(deps_with(env_, env_.account.proxy(), env_.paster, &recorder))
            .process_audio_rest(make_recording(2 * 16000, 16000));
        const auto record = recorder.records().back();
        // Checked before the cases part, because the full answer must be recorded whether or not
        // it was pasted.
        EXPECT_EQ(record.final_text, answer) << c.bytes;
        if (c.pasted) {
            EXPECT_EQ(env_.paster.texts().size(), pastes + 1) << c.bytes;
            EXPECT_EQ(record.outcome, pipeline::DictationOutcome::pasted);
            continue;
        }
        EXPECT_EQ(env_.paster.texts().size(), pastes) << c.bytes;
        EXPECT_EQ(record.outcome, pipeline::DictationOutcome::paste_failed) << c.bytes;
        EXPECT_NE(record.error.find("too long"), std::string::npos) << record.error;
        ASSERT_EQ(env_.pill.notices().size(), notices + 1);
        EXPECT_EQ(env_.pill.notices().back(), pipeline::Notice::too_long_to_paste);
    }
}

TEST_F(DictationRunTest, a_run_again_from_the_history_keeps_its_mode) {
    FakeRecorder recorder;
    env_.settings.set("mode_type", "clean");
    env_.server.answer("/stt-en", {200, stt_en_answer("hello there")});
    auto recording = make_recording(16000, 16000);
    // The id has to come back unchanged in the record, so that the new result can be matched with
    // the entry it was run from.
    recording.history_id = 42;
    // The settings say clean, but the recording names its own mode and that one must win. Had the
    // setting been used, a chat request would have been made.
    recording.output_mode = "transcribe";
    DictationPipeline(deps_with(env_, env_.account.proxy(), env_.paster, &recorder))
        .process_audio_rest(recording);
    EXPECT_EQ(env_.server.count("/chat-en"), 0u) << "Transcribe does not polish";
    EXPECT_EQ(env_.paster.texts(), std::vector<std::string>{"hello there "});
    ASSERT_EQ(recorder.records().size(), 1u);
    EXPECT_EQ(recorder.records()[0].history_id, 42);
    EXPECT_EQ(recorder.records()[0].output_mode, "transcribe");
}

TEST_F(DictationRunTest, a_session_that_cannot_be_renewed_says_signed_out) {
    FakeRecorder recorder;
    env_.settings.set("mode_type", "transcribe");
    auto deps = deps_with(env_, env_.account.proxy(), env_.paster, &recorder);
    // What the account does once the refresh token is refused too.
    deps.tokens = [](bool) -> std::string {
        throw std::runtime_error("Auth token expired \u2014 please sign in again");
    };
    DictationPipeline(deps).process_audio_rest(make_recording(16000, 16000));
    // Signing in again is what helps here, so this notice takes the place of speech_saved. The
    // record still says speech_failed and keeps the audio for another run.
    EXPECT_EQ(env_.pill.notices(), std::vector{pipeline::Notice::signed_out});
    ASSERT_EQ(recorder.records().size(), 1u);
    EXPECT_EQ(recorder.records()[0].outcome, pipeline::DictationOutcome::speech_failed);
    EXPECT_FALSE(recorder.records()[0].audio.empty());
}
