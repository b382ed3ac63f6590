// The microphone and the recording session against the test capture device
// (tests/audio/alsa_test_pcm), which refuses rates on demand and delivers a
// sample counter in real time.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "audio/audio_errors.h"
#include "audio/audio_session.h"
#include "core/diagnostic_log.h"
#include "core/settings_store.h"
#include "core/ui_dispatcher.h"
#include "core/worker_pool.h"
#include "platform/fake/fake_platform.h"
#include "support/event_loop.h"
#include "support/temp_dir.h"
#include "test_microphone.h"

using namespace tavaro;
using namespace std::chrono_literals;
using audio::AudioSession;
using pipeline::Recording;

namespace {

// Drives AudioSession from press to finished run against a scripted capture device. A test sets up
// the device first, builds a session wired to the fixture's counting view, run collector and
// dialog counter, then presses and releases while pumping the event loop. Results come back from
// worker threads, so tests wait until the number of collected runs or log lines reaches an
// expected value before they look. With the "ramp" signal a sample's value gives its position in
// the stream, which turns a lost, doubled or shared block into a plain arithmetic check.
class CountingView final : public audio::RecordingView {
  public:
    void set_recording_look() override { recording++; }
    void set_thinking_look() override { thinking++; }
    void show_no_mic() override { no_mic++; }
    void clear_no_mic() override { cleared++; }
    void set_microphone_missing(bool m) override { missing = m; }
    void show_microphone_notice(const char* text) override { notices.emplace_back(text); }
    int recording = 0, thinking = 0, no_mic = 0, cleared = 0;
    bool missing = false;
    std::vector<std::string> notices;
};

// What the pipeline would receive, collected from its worker threads.
class Pipeline {
  public:
    // The hook keeps a pointer to this object, so the collector has to outlive the session and the
    // workers that call it. Runs are stored in the order the workers deliver them, which need not
    // be the order in which the recordings were made.
    AudioSession::ProcessAudioRest hook() {
        return [this](Recording r) {
            std::lock_guard lock(mutex_);
            runs_.push_back(std::move(r));
        };
    }
    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return runs_.size();
    }
    // Hands out a copy taken under the lock, so a test can walk the runs while a worker appends
    // another. References into the result last no longer than that copy.
    std::vector<Recording> runs() const {
        std::lock_guard lock(mutex_);
        return runs_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<Recording> runs_;
};

class AudioSessionTest : public ::testing::Test {
  protected:
    // The log goes into this test's own temporary directory, so log_lines() starts from zero in
    // each test.
    AudioSessionTest() : settings_(dir_ / "settings.json", platform_.tokens) {
        settings_.load_settings();
        set_log_file(dir_ / "streaming.log");
    }

    // Wires everything up before the test can open the stream, so no early notice or error goes
    // uncounted. The session holds pointers into the fixture. The tests keep it in a local
    // variable, which is destroyed before the fixture's members are.
    std::unique_ptr<AudioSession> make_session(audio::AudioSessionOptions options = {}) {
        auto s = std::make_unique<AudioSession>(settings_, dispatcher_, platform_, options);
        s->set_view(&view_);
        s->set_process_audio_rest(pipeline_.hook());
        s->set_workers(&workers_);
        s->set_show_audio_error_dialog([this] { error_dialogs_++; });
        return s;
    }

    // Reads the whole file again on each call, so it can be polled while other threads still log.
    // It counts matches anywhere in the text, not just at the start of a line, so the prefix must
    // be distinctive enough not to turn up inside another message.
    int log_lines(const std::string& prefix) const {
        const std::string log = test::read_file(dir_ / "streaming.log");
        int n = 0;
        for (std::size_t at = log.find(prefix); at != std::string::npos;
             at = log.find(prefix, at + 1)) {
            n++;
        }
        return n;
    }

    // The order of these members matters: settings_ is built from dir_ and platform_, so both must
    // come before it. Destruction runs the other way, which removes the directory after everything
    // that uses its files.
    test::TempDir dir_;
    platform::FakePlatform platform_;
    SettingsStore settings_;
    UiDispatcher dispatcher_;
    CountingView view_;
    Pipeline pipeline_;
    // Joined before the collected runs go.
    WorkerPool workers_{"Dictation worker failed", 4};
    int error_dialogs_ = 0;
};

// The counter the test device delivers: sample i is i / 2^24.
std::int64_t index(float sample) {
    // Multiplying by a power of two in double is exact, so neighbouring samples come out exactly 1
    // apart: 160 / 2^24 gives 160 and 161 / 2^24 gives 161.
    return std::llround(static_cast<double>(sample) * 16777216.0);
}

// Flattens the blocks into one sequence, so a check that each index is one above the last also
// covers the seams between blocks.
std::vector<std::int64_t> indices(const Recording& r) {
    std::vector<std::int64_t> out;
    for (const auto& block : r.frames) {
        for (const float s : block) {
            out.push_back(index(s));
        }
    }
    return out;
}

}  // namespace

TEST_F(AudioSessionTest, opens_the_microphone_at_the_first_rate_it_accepts) {
    struct Case {
        const char* accepted;
        int rate;  // 0: none works
    };
    // The first two rows test preference: with all four rates on offer 16000 wins, and without it
    // 44100 wins over 48000 and 22050. The next two show that each remaining rate is tried as
    // well. The last offers two rates the session does not use, so opening has to fail.
    const Case cases[] = {
        {"16000,44100,48000,22050", 16000},
        {"44100,48000,22050", 44100},
        {"48000", 48000},
        {"22050", 22050},
        {"8000,96000", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.accepted);
        test::use_test_microphone(dir_, test::TestMicrophone().accepting(c.accepted));
        auto session = make_session();
        session->init_audio_stream();
        if (c.rate == 0) {
            EXPECT_FALSE(session->has_stream());
            // An ASSERT, because the lines below dereference the optional.
            ASSERT_TRUE(session->audio_error());
            EXPECT_EQ(*session->audio_error(), audio::kMicrophoneAccessErrorLinux);
            // The comparison above would still pass if the constant itself lost its layout.
            // Counting its line breaks pins that down.
            EXPECT_EQ(
                std::count(session->audio_error()->begin(), session->audio_error()->end(), '\n'),
                6);
            continue;
        }
        ASSERT_TRUE(session->has_stream()) << session->audio_error().value_or("");
        EXPECT_FALSE(session->has_audio_error());
        EXPECT_EQ(session->sample_rate(), c.rate);

        // The recording carries the rate, in 100 ms blocks of it after the
        // pre-roll.
        const std::size_t before = pipeline_.count();
        session->start_recording();
        test::pump_for(200ms);
        session->stop_recording();
        // The collector is shared by all rows while each row has its own session, so the wait is
        // for one run more than before, not for a fixed total.
        ASSERT_TRUE(test::pump_until([&] { return pipeline_.count() == before + 1; }));
        const Recording r = pipeline_.runs().back();
        EXPECT_EQ(r.sample_rate, c.rate);
        // With a single block the loop below would check nothing and still pass.
        ASSERT_GT(r.frames.size(), 1U);
        // Starts at 1 because block 0 is the pre-roll, which has a length of its own. With blocks
        // of 100 ms the others hold 1600 samples at 16000 and 2205 at 22050.
        for (std::size_t i = 1; i < r.frames.size(); ++i) {
            ASSERT_EQ(r.frames[i].size(),
                      static_cast<std::size_t>(c.rate / audio::kReadyBlocksPerSecond));
        }
    }
}

TEST_F(AudioSessionTest, without_a_microphone_a_recording_opens_the_error_dialog_instead) {
    test::use_no_microphone(dir_);
    auto session = make_session();
    session->init_audio_stream();
    EXPECT_FALSE(session->has_stream());
    ASSERT_TRUE(session->audio_error());
    EXPECT_EQ(*session->audio_error(),
              "No microphone detected. Please connect a microphone and restart the app.");

    session->start_recording();
    // A second press has to open the dialog again: the error is reported per attempt, not once per
    // session.
    session->start_recording();
    EXPECT_EQ(error_dialogs_, 2);
    EXPECT_FALSE(session->is_recording());
    EXPECT_EQ(view_.recording, 0);
    // A release with no recording behind it. The pump that follows gives a wrongly started worker
    // time to deliver, so the zero below means something.
    session->stop_recording();
    test::pump_for(100ms);
    EXPECT_EQ(pipeline_.count(), 0U);
}

TEST_F(AudioSessionTest, level_is_ten_times_the_norm_of_the_block) {
    auto session = make_session();
    const float block[] = {0.3F, -0.4F};  // norm 0.5
    // Calls the callback directly with no stream open, so the level depends on this block alone:
    // sqrt(0.09 + 0.16) = 0.5, times ten is 5. The tolerance covers 0.3F and -0.4F not being exact
    // in binary.
    session->audio_callback(block, 2);
    EXPECT_NEAR(session->current_volume(), 5.0, 1e-6);
    EXPECT_TRUE(session->audio_frames().empty());  // not recording: nothing kept
    // A block of no samples brings the level down to 0; the 5 from the block before must not
    // linger.
    session->audio_callback(block, 0);
    EXPECT_EQ(session->current_volume(), 0.0);
}

TEST_F(AudioSessionTest, back_to_back_recordings_keep_every_block_once_and_in_order) {
    test::use_test_microphone(dir_, test::TestMicrophone().playing("ramp"));
    auto session = make_session();
    session->init_audio_stream();
    ASSERT_TRUE(session->has_stream()) << session->audio_error().value_or("");

    // Each stop is followed at once by the next start, while the stopped
    // recording's worker is still starting up and copying its blocks.
    constexpr int kRecordings = 6;
    session->start_recording();
    // Counts from 1 because the first start comes before the loop: five rounds of stop and start
    // plus the last stop make the six runs awaited below.
    for (int i = 1; i < kRecordings; ++i) {
        test::pump_for(150ms);
        session->stop_recording();
        session->start_recording();
    }
    test::pump_for(150ms);
    session->stop_recording();
    ASSERT_TRUE(test::pump_until([&] { return pipeline_.count() == kRecordings; }));

    std::vector<std::vector<std::int64_t>> runs;
    for (const auto& r : pipeline_.runs()) {
        runs.push_back(indices(r));
        // The sort and the gap check below call front() and back(), which are undefined on an
        // empty vector.
        ASSERT_GT(runs.back().size(), 0U);
    }
    // The workers may finish in any order. The first sample index puts the runs back in the order
    // they were recorded.
    std::sort(runs.begin(), runs.end(),
              [](const auto& a, const auto& b) { return a.front() < b.front(); });
    for (std::size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(i);
        for (std::size_t k = 1; k < runs[i].size(); ++k) {
            ASSERT_EQ(runs[i][k], runs[i][k - 1] + 1) << "sample " << k;
        }
        if (i > 0) {
            // Nothing shared. The blocks that arrive between a stop and the
            // next start (while the chimes open) belong to neither.
            const std::int64_t gap = runs[i].front() - runs[i - 1].back();
            // If one run ends at 3199 and the next begins at 3200, the gap is 1 and nothing is
            // lost. A gap of 0 or less would mean a sample landed in both runs, for instance
            // through the second one's pre-roll.
            EXPECT_GE(gap, 1);
            // Half a second at 16000 samples per second, the most that may fall between a stop and
            // the next start.
            EXPECT_LT(gap, 16000 / 2);
        }
    }
}

TEST_F(AudioSessionTest, recording_stops_by_itself_at_the_limit) {
    test::use_test_microphone(dir_, test::TestMicrophone());
    auto session = make_session({.max_recording = 400ms});
    session->init_audio_stream();
    ASSERT_TRUE(session->has_stream());
    session->start_recording();
    EXPECT_EQ(view_.recording, 1);
    // Nothing here calls stop_recording(), so a run can arrive only if the limit ended the
    // recording.
    ASSERT_TRUE(test::pump_until([&] { return pipeline_.count() == 1; }));
    EXPECT_FALSE(session->is_recording());
    EXPECT_EQ(view_.thinking, 1);
    std::size_t samples = 0;
    // Kept in a local because runs() returns by value: a range-for straight over runs()[0].frames
    // would walk a vector that is already destroyed before C++23.
    const auto runs = pipeline_.runs();
    for (const auto& block : runs[0].frames) {
        samples += block.size();
    }
    // 4800 samples, or 300 ms of the 400 ms limit, which leaves room for blocks that had not
    // arrived when the limit struck.
    EXPECT_GE(samples, 16000U * 3 / 10);
}

TEST_F(AudioSessionTest, cancel_discards_the_recording_and_starts_no_worker) {
    test::use_test_microphone(dir_, test::TestMicrophone().playing("ramp"));
    auto session = make_session({.max_recording = 500ms});
    session->init_audio_stream();
    ASSERT_TRUE(session->has_stream());

    EXPECT_FALSE(session->cancel_recording());  // nothing to discard
    EXPECT_FALSE(session->cancel_requested());  // and nothing to cancel
    session->start_recording();
    EXPECT_FALSE(session->cancel_requested());
    // Must not restart or count as a new recording: the view's recording count is still 1 at the
    // end.
    session->start_recording();  // ignored while recording
    test::pump_for(200ms);
    // Makes sure there is something to discard, or the empty check after the cancel would prove
    // nothing.
    ASSERT_FALSE(session->audio_frames().empty());
    EXPECT_TRUE(session->cancel_recording());
    EXPECT_TRUE(session->cancel_requested());
    EXPECT_FALSE(session->is_recording());
    EXPECT_TRUE(session->audio_frames().empty());
    session->stop_recording();  // no recording left to stop
    test::pump_for(800ms);      // past the limit, which the cancel disarmed
    EXPECT_EQ(pipeline_.count(), 0U);
    EXPECT_TRUE(session->audio_frames().empty());
    EXPECT_EQ(view_.recording, 1);
    // Neither the cancel, the stop after it nor the expired limit may show the thinking look,
    // since no run is on its way that would end it.
    EXPECT_EQ(view_.thinking, 0);
}

TEST_F(AudioSessionTest, a_cancel_reaches_only_the_recording_under_way) {
    test::use_test_microphone(dir_, test::TestMicrophone().playing("ramp"));
    auto session = make_session();
    session->init_audio_stream();
    ASSERT_TRUE(session->has_stream());

    session->start_recording();
    test::pump_for(100ms);
    session->stop_recording();
    ASSERT_TRUE(test::pump_until([&] { return pipeline_.count() == 1; }));
    session->start_recording();
    test::pump_for(100ms);
    EXPECT_TRUE(session->cancel_recording());
    // Cancelling again, with nothing under way, reaches no earlier run.
    EXPECT_FALSE(session->cancel_recording());
    session->start_recording();
    EXPECT_FALSE(session->cancel_requested()) << "a cancel never carries over to the next start";
    test::pump_for(100ms);
    session->stop_recording();
    // Three recordings were started but the cancelled one yields no run, so the count goes from 1
    // to 2.
    ASSERT_TRUE(test::pump_until([&] { return pipeline_.count() == 2; }));
    const auto runs = pipeline_.runs();
    // The first run was already delivered when the cancel came, so its token must be untouched.
    // The second began after the cancel and must carry a fresh one.
    EXPECT_FALSE(runs[0].cancel.cancelled());
    EXPECT_FALSE(runs[1].cancel.cancelled());
}

TEST_F(AudioSessionTest, target_context_is_asked_only_in_transform_and_translate) {
    test::use_test_microphone(dir_, test::TestMicrophone());
    auto session = make_session();
    int asked = 0;
    session->set_detect_app_context([&] {
        asked++;
        return std::string("email");
    });
    session->init_audio_stream();
    ASSERT_TRUE(session->has_stream());
    struct Case {
        const char* mode;
        const char* context;
        // A running total over the loop, not a count per case: asked is not reset between modes,
        // so it goes 0, 1, 2.
        int asked;
    };
    for (const Case c : {Case{"transcribe", "general", 0}, Case{"clean", "email", 1},
                         Case{"translate", "email", 2}}) {
        SCOPED_TRACE(c.mode);
        settings_.set("mode_type", c.mode);
        const std::size_t before = pipeline_.count();
        session->start_recording();
        session->stop_recording();
        EXPECT_EQ(session->target_context(), c.context);
        EXPECT_EQ(asked, c.asked);
        ASSERT_TRUE(test::pump_until([&] { return pipeline_.count() == before + 1; }));
        EXPECT_EQ(pipeline_.runs().back().target_context, c.context);
        EXPECT_EQ(pipeline_.runs().back().output_mode, c.mode);
    }
    // The mode is the one the recording began in: switched meanwhile, it
    // changes neither the context asked nor the mode the run gets.
    settings_.set("mode_type", "transcribe");
    session->start_recording();
    settings_.set("mode_type", "clean");
    session->stop_recording();
    // The three runs of the loop plus this one.
    ASSERT_TRUE(test::pump_until([&] { return pipeline_.count() == 4; }));
    // Still the total from the loop: the switch to "clean" came after the start, so the app
    // context was not asked for.
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(pipeline_.runs().back().target_context, "general");
    EXPECT_EQ(pipeline_.runs().back().output_mode, "transcribe");
}

TEST_F(AudioSessionTest, without_an_output_device_each_chime_logs_a_failure_and_recording_works) {
    test::use_test_microphone(dir_, test::TestMicrophone().without_output());
    auto session = make_session();
    session->init_audio_stream();
    ASSERT_TRUE(session->has_stream()) << session->audio_error().value_or("");

    session->start_recording();
    test::pump_for(100ms);
    session->stop_recording();
    ASSERT_TRUE(test::pump_until([&] { return pipeline_.count() == 1; }));
    EXPECT_FALSE(pipeline_.runs().front().frames.empty());
    // The chimes play on a thread of their own, which logs their failures.
    const auto failures = [&] { return log_lines("Hotkey sound playback failed: "); };
    // One failure for the start chime and one for the stop chime. They are logged from another
    // thread, so the count has to be polled.
    EXPECT_TRUE(test::pump_until([&] { return failures() == 2; })) << failures();

    // Switched off, nothing is attempted, so the next start's failure is
    // only the third; the setting is read at every play.
    settings_.set("hotkey_sound_enabled", false);
    session->start_recording();
    session->stop_recording();
    settings_.set("hotkey_sound_enabled", true);
    session->start_recording();
    EXPECT_TRUE(test::pump_until([&] { return failures() == 3; })) << failures();
    session->stop_recording();
    EXPECT_TRUE(test::pump_until([&] { return failures() == 4; })) << failures();
    // The muted recording counts too, so a chime that fails or is switched off holds back no run.
    ASSERT_TRUE(test::pump_until([&] { return pipeline_.count() == 3; }));
}

TEST_F(AudioSessionTest, stopping_a_microphone_that_stopped_delivering_returns_at_once) {
    test::use_test_microphone(dir_, test::TestMicrophone().stalling_after(200));
    auto session = make_session();
    session->init_audio_stream();
    ASSERT_TRUE(session->has_stream());
    // Gives the device time to stall before the stop is tried.
    test::pump_for(600ms);
    // The stop runs on another thread so that this one can notice a hang. The 30 seconds are a
    // bound for giving up, not a time the stop is expected to take.
    auto stopped = std::async(std::launch::async, [&] { session->stop_audio_stream(); });
    if (stopped.wait_for(30s) != std::future_status::ready) {
        ADD_FAILURE() << "_stop_audio_stream hangs on a stalled device";
        // Returning would not end the test: the destructor of a future from std::async waits for
        // its task, and that task is the one hanging. Leaving the process at once is the way out.
        std::_Exit(1);
    }
    EXPECT_FALSE(session->has_stream());
}

TEST_F(AudioSessionTest, microphone_permission_follows_the_platform) {
    auto session = make_session();
    EXPECT_TRUE(session->check_mic_permission());
    // Changed after the session was built, so the answer must come from the platform at each call
    // and not from a value kept at construction.
    platform_.mic_denied = true;
    EXPECT_FALSE(session->check_mic_permission());
}

namespace {

std::size_t sample_count(const Recording& r) {
    std::size_t n = 0;
    for (const auto& block : r.frames) {
        n += block.size();
    }
    return n;
}

}  // namespace

TEST_F(AudioSessionTest, a_ready_microphone_starts_the_recording_with_what_came_before_the_press) {
    test::use_test_microphone(dir_, test::TestMicrophone().playing("ramp"));
    auto session = make_session();
    session->init_audio_stream();
    ASSERT_TRUE(session->has_stream()) << session->audio_error().value_or("");
    test::pump_for(600ms);  // longer than the pre-roll

    session->start_recording();
    test::pump_for(150ms);
    session->stop_recording();
    ASSERT_TRUE(test::pump_until([&] { return pipeline_.count() == 1; }));
    const Recording r = pipeline_.runs().front();
    // The first block is the pre-roll: close to 300 ms (a block may still
    // have been on its way), and the samples run on without a gap into the
    // blocks that came after the press.
    ASSERT_GT(r.frames.size(), 1U);
    EXPECT_LE(r.frames[0].size(), 16000U * 3 / 10);
    // With blocks of 100 ms this is 4800 - 1600 = 3200 samples: the pre-roll may fall short by one
    // block, but no more.
    EXPECT_GE(r.frames[0].size(), 16000U * 3 / 10 - 16000U / audio::kReadyBlocksPerSecond);
    const auto samples = indices(r);
    for (std::size_t k = 1; k < samples.size(); ++k) {
        ASSERT_EQ(samples[k], samples[k - 1] + 1) << "sample " << k;
    }
}

TEST_F(AudioSessionTest, opened_only_while_dictating_the_stream_lives_from_press_to_stop) {
    test::use_test_microphone(dir_, test::TestMicrophone().playing("ramp"));
    settings_.set(settings::kMicrophoneMode, std::string(settings::kMicrophoneOnDemand));
    auto session = make_session();
    session->init_audio_stream();
    // On demand, opening the audio finds a microphone and its rate but leaves the stream closed
    // until a press.
    EXPECT_FALSE(session->has_stream());
    EXPECT_TRUE(session->has_microphone());
    EXPECT_FALSE(session->has_audio_error());
    EXPECT_EQ(session->sample_rate(), 16000);

    // Twice, so that the second round shows the stream can be opened again after it was closed.
    for (int i = 0; i < 2; ++i) {
        session->start_recording();
        EXPECT_TRUE(session->has_stream());
        ASSERT_TRUE(test::pump_until([&] { return session->audio_frames().size() >= 5; }));
        session->stop_recording();
        // Closed once the last blocks are in.
        EXPECT_TRUE(test::pump_until([&] { return !session->has_stream(); }));
    }
    ASSERT_TRUE(test::pump_until([&] { return pipeline_.count() == 2; }));
    for (const auto& r : pipeline_.runs()) {
        // No pre-roll: every block is a 10 ms one from after the press.
        for (const auto& block : r.frames) {
            // 160 samples are 10 ms at 16000. A pre-roll would show up as a first block of another
            // size.
            ASSERT_EQ(block.size(), 160U);
        }
    }
    EXPECT_EQ(error_dialogs_, 0);

    // A switch back to a ready microphone opens it at once.
    settings_.set(settings::kMicrophoneMode, std::string(settings::kMicrophoneReady));
    // No event loop runs between this call and the check below, so the stream must be open by the
    // time it returns.
    session->apply_microphone_settings();
    EXPECT_TRUE(session->has_stream());
}

TEST_F(AudioSessionTest, a_microphone_that_stops_delivering_is_opened_again) {
    test::use_test_microphone(dir_, test::TestMicrophone().stalling_after(300));
    auto session = make_session();
    session->init_audio_stream();
    ASSERT_TRUE(session->has_stream());
    // Waits for sound first. Otherwise the wait for silence below could be met by a stream that
    // had not delivered anything yet.
    ASSERT_TRUE(test::pump_until([&] { return session->audio_arriving(); }));
    // The device comes back whole once it is opened again.
    test::use_test_microphone(dir_, test::TestMicrophone());

    // Level bars stand still while nothing arrives.
    ASSERT_TRUE(test::pump_until([&] { return !session->audio_arriving(); }));
    EXPECT_EQ(session->current_volume(), 0.0);
    // Exactly one line: a stall is logged once, not at each check that finds the device silent.
    ASSERT_TRUE(test::pump_until([&] { return log_lines("Microphone stopped delivering") == 1; }));
    ASSERT_TRUE(test::pump_until([&] { return session->audio_arriving(); }));
    EXPECT_TRUE(session->has_stream());
    EXPECT_FALSE(view_.missing);

    session->start_recording();
    test::pump_for(200ms);
    session->stop_recording();
    ASSERT_TRUE(test::pump_until([&] { return pipeline_.count() == 1; }));
    EXPECT_GT(sample_count(pipeline_.runs().front()), 0U);
}

TEST_F(AudioSessionTest, without_a_microphone_it_keeps_looking_and_recovers_by_itself) {
    test::use_no_microphone(dir_);
    // A short interval, so the test does not have to sit out the default one.
    auto session = make_session({.retry_interval = 200ms});
    session->init_audio_stream();
    EXPECT_FALSE(session->has_stream());
    EXPECT_TRUE(view_.missing);
    EXPECT_TRUE(session->microphone_missing());

    // From here on nothing calls into the session to reopen it. Pumping the event loop has to be
    // enough for its retry to find the device.
    test::use_test_microphone(dir_, test::TestMicrophone());
    ASSERT_TRUE(test::pump_until([&] { return session->has_stream(); }));
    EXPECT_FALSE(view_.missing);
    EXPECT_FALSE(session->has_audio_error());
    EXPECT_EQ(log_lines("Microphone is back"), 1);
}

TEST_F(AudioSessionTest, a_chosen_microphone_that_is_gone_falls_back_to_the_default_once) {
    test::use_test_microphone(dir_, test::TestMicrophone());
    settings_.set(settings::kMicrophone, "default");
    auto session = make_session();
    // init_audio_stream() is not called in this test, yet the stream is open afterwards: listing
    // the devices also opens the stream, and with it the chosen microphone.
    const auto devices = session->input_devices();
    ASSERT_FALSE(devices.empty());
    EXPECT_NE(std::find_if(devices.begin(), devices.end(),
                           [](const audio::InputDevice& d) { return d.name == "default"; }),
              devices.end());
    EXPECT_TRUE(session->has_stream());
    EXPECT_TRUE(view_.notices.empty());

    settings_.set(settings::kMicrophone, "USB headset that was unplugged");
    session->apply_microphone_settings();
    EXPECT_TRUE(session->has_stream());
    EXPECT_EQ(view_.notices, (std::vector<std::string>{"Default mic"}));
    EXPECT_EQ(log_lines("Microphone \"USB headset that was unplugged\" is not connected"), 1);
    // Opened again while still gone: no second notice.
    session->input_devices();
    EXPECT_EQ(view_.notices.size(), 1U);
}

TEST_F(AudioSessionTest, the_stop_keeps_what_was_still_in_the_device_buffer) {
    test::use_test_microphone(dir_, test::TestMicrophone().playing("ramp"));
    auto session = make_session();
    session->init_audio_stream();
    ASSERT_TRUE(session->has_stream());
    session->start_recording();
    test::pump_for(300ms);
    // Read just before the stop, as the number the finished run has to exceed.
    const std::size_t at_stop = session->audio_frames().size();
    session->stop_recording();
    EXPECT_FALSE(session->is_recording());  // for the hotkey and the pill, stopped at once
    ASSERT_TRUE(test::pump_until([&] { return pipeline_.count() == 1; }));
    // Blocks that were still in the device's buffer at the stop are kept.
    EXPECT_GT(pipeline_.runs().front().frames.size(), at_stop);
}

TEST_F(AudioSessionTest, a_picked_microphone_plugged_in_later_is_used_from_the_next_press) {
    settings_.set(settings::kMicrophoneMode, std::string(settings::kMicrophoneOnDemand));
    settings_.set(settings::kMicrophone, "headset");
    test::use_test_microphone(dir_, test::TestMicrophone());
    auto session = make_session();
    session->init_audio_stream();
    // The fallback is announced when the audio is set up, although on demand no stream is open
    // yet.
    EXPECT_EQ(view_.notices, (std::vector<std::string>{"Default mic"}));
    session->start_recording();
    EXPECT_EQ(session->opened_device().name, "default");
    session->stop_recording();
    // The stream closes some time after the stop. Waiting for that makes the next press open a new
    // one, which is when the newly connected device can be found.
    ASSERT_TRUE(test::pump_until([&] { return !session->has_stream(); }));

    test::use_test_microphone(dir_, test::TestMicrophone().with_second_device("headset"));
    session->start_recording();
    EXPECT_EQ(session->opened_device(), (audio::InputDevice{"headset", "ALSA"}));
    session->stop_recording();
    ASSERT_TRUE(test::pump_until([&] { return pipeline_.count() == 2; }));
}

TEST_F(AudioSessionTest, a_ready_stream_moves_to_a_picked_microphone_once_a_dictation_ends) {
    settings_.set(settings::kMicrophone, "headset");
    test::use_test_microphone(dir_, test::TestMicrophone());
    auto session = make_session();
    session->init_audio_stream();
    EXPECT_EQ(session->opened_device().name, "default");

    test::use_test_microphone(dir_, test::TestMicrophone().with_second_device("headset"));
    // This dictation starts on the stream that is already open on the default device. The move to
    // the headset waits for its end, so no recording is split between two microphones.
    session->start_recording();
    session->stop_recording();
    ASSERT_TRUE(test::pump_until([&] { return pipeline_.count() == 1; }));
    EXPECT_TRUE(session->has_stream());
    EXPECT_EQ(session->opened_device().name, "headset");
    // The one notice is from the first opening; moving to the picked microphone adds none.
    EXPECT_EQ(view_.notices.size(), 1U);
}

TEST_F(AudioSessionTest, a_listener_reads_the_recording_under_way_and_never_the_next_one) {
    struct Listener final : pipeline::RecordingListener {
        std::shared_ptr<pipeline::LiveUpload> recording_started(pipeline::BlockReader reader,
                                                                int rate) override {
            readers.push_back(std::move(reader));
            rates.push_back(rate);
            // A null upload means no live upload, and the recording still has to reach the
            // pipeline as usual.
            return nullptr;
        }
        std::vector<pipeline::BlockReader> readers;
        std::vector<int> rates;
    } listener;
    test::use_test_microphone(dir_, test::TestMicrophone().playing("ramp"));
    auto session = make_session();
    // The session gets the listener's address. The listener is declared before the session, so it
    // is destroyed after it.
    session->set_recording_listener(&listener);
    session->init_audio_stream();
    ASSERT_TRUE(session->has_stream());

    session->start_recording();
    // Checked without pumping: the listener is told within start_recording() itself.
    ASSERT_EQ(listener.readers.size(), 1u);
    EXPECT_EQ(listener.rates[0], 16000);
    pipeline::AudioFrames early;
    ASSERT_TRUE(test::pump_until([&] {
        // Each attempt reads from block 0 again, so early is emptied first and ends up with the
        // blocks of the last attempt alone.
        early.clear();
        return listener.readers[0](0, early) >= 3;
    }));
    // Read on from where the last read ended, as a live upload does.
    pipeline::AudioFrames later;
    // The reader is given the first block wanted and returns how many the recording has so far. If
    // early holds 3 blocks and 5 have arrived by now, later gets 2 and the total is 5.
    const std::size_t total = listener.readers[0](early.size(), later);
    EXPECT_EQ(total, early.size() + later.size());

    session->stop_recording();
    ASSERT_TRUE(test::pump_until([&] { return pipeline_.count() == 1; }));
    pipeline::AudioFrames all;
    // The reader still works after the stop and includes the blocks that came in last, since its
    // result is compared with the finished run.
    const std::size_t blocks = listener.readers[0](0, all);
    EXPECT_EQ(all, pipeline_.runs()[0].frames) << "what the pipeline gets, block for block";

    session->start_recording();
    test::pump_for(100ms);
    ASSERT_EQ(listener.readers.size(), 2u);
    pipeline::AudioFrames after;
    // The new recording has been running for 100 ms. Had the old reader followed the session's
    // current blocks, its total would no longer match that of the finished recording.
    EXPECT_EQ(listener.readers[0](0, after), blocks) << "a new recording is not the old one's";
    session->cancel_recording();
}
