// A recording's speech pass begun while the user speaks, against a local
// proxy server: chunks go out at pauses before the stop, quiet chunks wait
// for the quiet gate's verdict, and the pipeline sends only what is left.
#include "pipeline/live_upload.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/worker_pool.h"
#include "pipeline_fixture.h"

using namespace tavaro;
using namespace tavaro::test;
using namespace std::chrono_literals;
using pipeline::LiveUpload;

namespace {

constexpr int kRate = 16000;

std::size_t at(double seconds) {
    return static_cast<std::size_t>(std::llround(seconds * kRate));
}

// A recording that grows as the microphone's does, in 10 ms blocks.
class GrowingRecording {
  public:
    void add(double seconds, float level) {
        std::lock_guard lock(mutex_);
        for (std::size_t n = at(seconds); n > 0;) {
            const std::size_t block = std::min<std::size_t>(n, kRate / 100);
            blocks_.emplace_back(block, level);
            n -= block;
        }
    }
    pipeline::BlockReader reader() {
        return [this](std::size_t first, pipeline::AudioFrames& out) {
            std::lock_guard lock(mutex_);
            for (std::size_t i = first; i < blocks_.size(); ++i) {
                out.push_back(blocks_[i]);
            }
            return blocks_.size();
        };
    }
    pipeline::Recording recording() {
        std::lock_guard lock(mutex_);
        pipeline::Recording r;
        r.sample_rate = kRate;
        r.frames = blocks_;
        return r;
    }
    std::vector<float> joined() {
        std::vector<float> out;
        for (const auto& b : recording().frames) {
            out.insert(out.end(), b.begin(), b.end());
        }
        return out;
    }

  private:
    std::mutex mutex_;
    pipeline::AudioFrames blocks_;
};

template <typename Pred>
bool wait_until(Pred done) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class LiveUploadTest : public ::testing::Test {
  protected:
    std::unique_ptr<LiveUpload> start(LiveUpload::Pass pass = LiveUpload::Pass::english) {
        pipeline::LiveUploadOptions options;
        options.senders = &senders_;
        return std::make_unique<LiveUpload>(env_.account.proxy(), env_.account.token_source(),
                                            said_.reader(), kRate, pass, options);
    }
    std::size_t frames_of(const RecordedRequest& r) {
        return static_cast<std::size_t>(
            decode_wav(r.part("file").bytes, env_.dir / "scratch.wav").info.frames);
    }

    PipelineEnv env_;
    GrowingRecording said_;
    // Joined first: its senders use the environment's proxy.
    WorkerPool senders_{"Chunk sender failed", 8};
};

}  // namespace

TEST_F(LiveUploadTest, a_chunk_goes_out_at_the_first_pause_and_only_the_rest_after_the_stop) {
    env_.server.script("/stt-en", {{200, stt_en_answer("first part")},
                                   {200, stt_en_answer("second part", "hindi")}});
    auto live = start();
    said_.add(5.0, 0.5f);
    said_.add(0.5, 0.0f);
    // Sent while the user is still speaking, before any stop.
    ASSERT_TRUE(env_.server.wait_for_requests(1, "/stt-en"));
    EXPECT_EQ(live->chunks_cut(), 1u);
    said_.add(1.0, 0.5f);

    const auto transcript = live->finish_english(said_.joined());
    EXPECT_EQ(transcript.text, "first part second part");
    EXPECT_EQ(transcript.language, "hindi");
    const auto requests = env_.server.requests("/stt-en");
    ASSERT_EQ(requests.size(), 2u);
    // The same request as after a stop, cut in the middle of the pause.
    EXPECT_EQ(frames_of(requests[0]), at(5.15));
    EXPECT_EQ(frames_of(requests[1]), at(6.5) - at(5.15));
    for (const auto& r : requests) {
        EXPECT_EQ(r.part("file").file_name, "input.wav");
        EXPECT_EQ(r.part("file").content_type, "audio/wav");
        EXPECT_EQ(r.header("Authorization"), "Bearer token-0");
    }
}

TEST_F(LiveUploadTest, quiet_chunks_wait_until_the_recording_is_loud_enough_to_pass) {
    env_.server.answer("/stt-en", {200, stt_en_answer("word")});
    auto live = start();
    said_.add(5.0, 0.03f);  // speech too faint for the quiet gate on its own
    said_.add(0.5, 0.0f);
    ASSERT_TRUE(wait_until([&] { return live->chunks_cut() == 1; }));
    EXPECT_EQ(live->chunks_sent(), 0u);
    said_.add(5.0, 0.5f);
    said_.add(0.5, 0.0f);
    ASSERT_TRUE(env_.server.wait_for_requests(2, "/stt-en"));
    std::set<std::size_t> lengths;
    for (const auto& r : env_.server.requests("/stt-en")) {
        lengths.insert(frames_of(r));
    }
    EXPECT_EQ(lengths, (std::set<std::size_t>{at(5.15), at(10.65) - at(5.15)}));
    // The 350 ms after the last cut still go out, after the stop.
    EXPECT_EQ(live->finish_english(said_.joined()).text, "word word word");
    EXPECT_EQ(env_.server.count("/stt-en"), 3u);
}

TEST_F(LiveUploadTest, a_recording_too_quiet_throughout_sends_nothing) {
    auto live = start();
    said_.add(5.0, 0.03f);
    said_.add(0.5, 0.0f);
    ASSERT_TRUE(wait_until([&] { return live->chunks_cut() == 1; }));
    live.reset();  // the pipeline's quiet gate drops the recording
    EXPECT_EQ(env_.server.count(), 0u);
}

TEST_F(LiveUploadTest, the_pipeline_sends_only_what_the_recording_left_unsent) {
    env_.settings.set("mode_type", "transcribe");
    env_.server.script(
        "/stt-en", {{200, stt_en_answer("alpha bravo")}, {200, stt_en_answer("charlie delta")}});
    auto live = start();
    said_.add(5.0, 0.5f);
    said_.add(0.5, 0.0f);
    ASSERT_TRUE(env_.server.wait_for_requests(1, "/stt-en"));
    said_.add(1.0, 0.5f);
    auto recording = said_.recording();
    recording.live = std::move(live);
    pipeline::DictationPipeline(env_.deps()).process_audio_rest(std::move(recording));
    EXPECT_EQ(env_.paster.texts(), std::vector<std::string>{"alpha bravo charlie delta "});
    EXPECT_EQ(env_.server.count("/stt-en"), 2u);
}

TEST_F(LiveUploadTest, an_upload_for_another_mode_is_left_aside) {
    // Translate was chosen at the press, Transcribe by the stop.
    env_.server.answer("/stt", {200, stt_answer("translated")});
    env_.server.answer("/stt-en", {200, stt_en_answer("whole recording")});
    auto live = start(LiveUpload::Pass::translate);
    said_.add(5.0, 0.5f);
    said_.add(0.5, 0.0f);
    ASSERT_TRUE(env_.server.wait_for_requests(1, "/stt"));
    env_.settings.set("mode_type", "transcribe");
    auto recording = said_.recording();
    recording.live = std::move(live);
    pipeline::DictationPipeline(env_.deps()).process_audio_rest(std::move(recording));
    EXPECT_EQ(env_.paster.texts(), std::vector<std::string>{"whole recording "});
    const auto requests = env_.server.requests("/stt-en");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(frames_of(requests[0]), at(5.5));
}

TEST_F(LiveUploadTest, a_cancel_sends_nothing_more_and_drops_the_answer_in_flight) {
    env_.server.answer("/stt-en", {200, stt_en_answer("late"), 300ms});
    auto live = start();
    said_.add(5.0, 0.5f);
    said_.add(0.5, 0.0f);
    ASSERT_TRUE(env_.server.wait_for_requests(1, "/stt-en"));
    live.reset();  // the audio session drops it at a cancel
    // Speech after the cancel, and the answer arriving, reach no one.
    said_.add(5.0, 0.5f);
    said_.add(0.5, 0.0f);
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(env_.server.count("/stt-en"), 1u);
}
