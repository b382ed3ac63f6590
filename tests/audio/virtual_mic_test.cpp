// The microphone and the chimes against the PulseAudio server that
// scripts/test starts (scripts/lib/test-services.sh): speech played into the
// virtual microphone with paplay, the speaker recorded with parec.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "audio/audio_session.h"
#include "core/diagnostic_log.h"
#include "core/settings_store.h"
#include "core/ui_dispatcher.h"
#include "core/worker_pool.h"
#include "platform/fake/fake_platform.h"
#include "support/event_loop.h"
#include "support/temp_dir.h"

// The tests start paplay and parec with QProcess, which forks while PortAudio's
// threads run; the child only calls exec, which ThreadSanitizer need not
// refuse.
extern "C" const char* __tsan_default_options();
extern "C" const char* __tsan_default_options() {
    // ThreadSanitizer asks for its options through this function at startup; the value lets a
    // child forked from a multi-threaded process carry on to its exec instead of being ended.
    return "die_after_fork=0";
}

using namespace tavaro;
using namespace std::chrono_literals;
using audio::AudioSession;
using pipeline::Recording;

namespace {

// Joins the blocks in the order they were recorded, so the result can be measured as one
// continuous signal. A recording without frames gives an empty vector.
std::vector<float> flatten(const Recording& r) {
    std::vector<float> out;
    for (const auto& block : r.frames) {
        out.insert(out.end(), block.begin(), block.end());
    }
    return out;
}

float peak(const std::vector<float>& samples) {
    float peak = 0.0F;
    for (const float s : samples) {
        peak = std::max(peak, std::abs(s));
    }
    return peak;
}

// Seconds of 20 ms windows whose RMS is above `threshold`.
double voiced_seconds(const std::vector<float>& samples, int rate, double threshold = 0.02) {
    // A fiftieth of a second: 320 samples at 16000 Hz, 441 at 22050 Hz. Samples after the last
    // full window are not counted.
    const std::size_t window = static_cast<std::size_t>(rate) / 50;
    int voiced = 0;
    for (std::size_t at = 0; at + window <= samples.size(); at += window) {
        double sum = 0.0;
        for (std::size_t i = at; i < at + window; ++i) {
            sum += static_cast<double>(samples[i]) * samples[i];
        }
        voiced += std::sqrt(sum / static_cast<double>(window)) > threshold ? 1 : 0;
    }
    return voiced * 0.02;
}

// The samples of a mono s16 WAV file, and its rate.
std::vector<float> read_wav(const std::filesystem::path& path, int& rate) {
    const std::string bytes = test::read_file(path);
    std::vector<float> out;
    // A file too short for the usual 44-byte header leaves `rate` untouched, so a caller that set
    // it to 0 beforehand can tell that nothing was read.
    if (bytes.size() < 44) {
        return out;
    }
    std::uint32_t r = 0;
    // The rate sits at byte 24 when the format chunk comes first. The raw copy relies on a
    // little-endian host, as do the copies below.
    std::memcpy(&r, bytes.data() + 24, 4);
    rate = static_cast<int>(r);
    // Chunks begin after the 12-byte RIFF header, each with a 4-byte name and a 4-byte size.
    // Walking them finds the samples even when other chunks come before "data".
    std::size_t at = 12;
    while (at + 8 <= bytes.size()) {
        std::uint32_t size = 0;
        std::memcpy(&size, bytes.data() + at + 4, 4);
        if (bytes.compare(at, 4, "data") == 0) {
            // A declared size that runs beyond the file is cut to the bytes present, and the loop
            // then ignores an odd last byte.
            const std::size_t end = std::min(bytes.size(), at + 8 + size);
            for (std::size_t i = at + 8; i + 2 <= end; i += 2) {
                std::int16_t s = 0;
                std::memcpy(&s, bytes.data() + i, 2);
                out.push_back(static_cast<float>(s) / 32768.0F);
            }
            break;
        }
        at += 8 + size;
    }
    return out;
}

// Records the virtual speaker (spk.monitor) as mono float samples at 44.1 kHz.
class SpeakerRecorder {
  public:
    // Starting is asynchronous: parec may not be capturing yet when the constructor returns. Call
    // wait_running() before making any sound that must be in the recording.
    SpeakerRecorder() {
        parec_.start(QStringLiteral("parec"),
                     {QStringLiteral("--device=spk.monitor"), QStringLiteral("--raw"),
                      QStringLiteral("--format=float32le"), QStringLiteral("--rate=44100"),
                      QStringLiteral("--channels=1"), QStringLiteral("--latency-msec=20")});
    }
    ~SpeakerRecorder() { stop(); }

    // True once the recording is running (a tenth of a second has arrived).
    bool wait_running() {
        return test::pump_until([this] {
            collect();
            return static_cast<std::size_t>(bytes_.size()) >= 4410 * sizeof(float);
        });
    }

    // Ends the capture and returns everything heard since the start. A second call finds the
    // process gone and returns the same samples, so the destructor can call it after a test
    // already has.
    std::vector<float> stop() {
        if (parec_.state() != QProcess::NotRunning) {
            collect();
            parec_.terminate();
            // The last read comes after the process has ended, so that output written while it was
            // shutting down is included. The wait is limited to five seconds.
            parec_.waitForFinished(5000);
            bytes_ += parec_.readAllStandardOutput();
        }
        // Integer division drops a partial float at the end of the byte stream.
        std::vector<float> out(static_cast<std::size_t>(bytes_.size()) / sizeof(float));
        std::memcpy(out.data(), bytes_.constData(), out.size() * sizeof(float));
        return out;
    }

  private:
    void collect() {
        // Waits at most 5 ms for new output, which keeps each round of wait_running() short;
        // without new data nothing is appended.
        parec_.waitForReadyRead(5);
        bytes_ += parec_.readAllStandardOutput();
    }

    QProcess parec_;
    QByteArray bytes_;
};

// Sounds in a recording of the speaker: runs of 10 ms windows peaking above
// 0.05, with gaps under 100 ms closed; each as its length in seconds.
std::vector<double> find_bursts(const std::vector<float>& samples) {
    constexpr std::size_t kWindow = 441;
    std::vector<double> bursts;
    // Starting above the limit of 10 makes the first loud window open a new burst; otherwise
    // bursts.back() would be called on an empty vector.
    int quiet_windows = 100;
    for (std::size_t at = 0; at + kWindow <= samples.size(); at += kWindow) {
        const auto [lo, hi] =
            std::minmax_element(samples.begin() + static_cast<long>(at),
                                samples.begin() + static_cast<long>(at + kWindow));
        const bool loud = std::max(-*lo, *hi) > 0.05F;
        if (loud) {
            if (quiet_windows >= 10) {
                bursts.push_back(0.0);
            } else {
                // A short gap counts towards the burst: 5 loud windows, 3 quiet ones and 5 loud
                // ones give 0.05 + 0.03 + 0.05 = 0.13 s. Silence after the last loud window is
                // never added.
                bursts.back() += quiet_windows * 0.01;
            }
            bursts.back() += 0.01;
            quiet_windows = 0;
        } else {
            quiet_windows++;
        }
    }
    return bursts;
}

class VirtualMicTest : public ::testing::Test {
  protected:
    VirtualMicTest() : settings_(dir_ / "settings.json", platform_.tokens) {
        settings_.load_settings();
        set_log_file(dir_ / "streaming.log");
    }

    void SetUp() override {
        if (std::getenv("PULSE_SERVER") == nullptr) {
            GTEST_SKIP() << "needs the PulseAudio server of scripts/test (PULSE_SERVER)";
        }
        // ALSA's default device is the PulseAudio server, and nothing else is
        // configured: PortAudio would otherwise load and unload every ALSA
        // plugin installed while listing devices.
        const auto conf = dir_ / "asound.conf";
        test::write_file(conf, "pcm.!default { type pulse }\nctl.!default { type pulse }\n");
        ::setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
        session_ = std::make_unique<AudioSession>(settings_, dispatcher_, platform_);
        session_->set_process_audio_rest([this](Recording r) {
            std::lock_guard lock(mutex_);
            runs_.push_back(std::move(r));
        });
        session_->set_workers(&workers_);
        session_->init_audio_stream();
        ASSERT_TRUE(session_->has_stream()) << session_->audio_error().value_or("");
    }

    // Keeps the event loop turning until a recording has arrived and returns a copy of the newest,
    // leaving it in runs_. On a timeout the expectation fails and the caller gets a default
    // Recording.
    Recording wait_for_recording() {
        Recording r;
        EXPECT_TRUE(test::pump_until([&] {
            std::lock_guard lock(mutex_);
            if (runs_.empty()) {
                return false;
            }
            r = runs_.back();
            return true;
        }));
        return r;
    }

    test::TempDir dir_;
    platform::FakePlatform platform_;
    SettingsStore settings_;
    UiDispatcher dispatcher_;
    std::unique_ptr<AudioSession> session_;
    std::mutex mutex_;
    std::vector<Recording> runs_;
    // Joined before the runs it fills go.
    WorkerPool workers_{"Dictation worker failed", 2};
};

}  // namespace

// Compares voiced time and peak instead of single samples, because resampling and the pauses
// around the speech rule out an exact match.
TEST_F(VirtualMicTest, a_recording_holds_the_sentence_spoken_into_the_microphone) {
    const auto wav = dir_ / "speech.wav";
    ASSERT_EQ(QProcess::execute(QStringLiteral("espeak-ng"),
                                {QStringLiteral("-w"), QString::fromStdString(wav.string()),
                                 QStringLiteral("Please send the quarterly report to the whole "
                                                "team before Friday evening.")}),
              0);
    int wav_rate = 0;
    const std::vector<float> spoken = read_wav(wav, wav_rate);
    ASSERT_GT(wav_rate, 0);
    const double spoken_voiced = voiced_seconds(spoken, wav_rate);
    ASSERT_GT(spoken_voiced, 1.0);

    session_->start_recording();
    // Recording runs for a moment before the speech starts, and again after paplay ends, so that
    // neither the first nor the last word is cut off.
    test::pump_for(200ms);
    QProcess paplay;
    paplay.start(QStringLiteral("paplay"),
                 {QStringLiteral("--device=micsink"), QString::fromStdString(wav.string())});
    ASSERT_TRUE(test::pump_until([&] { return paplay.state() == QProcess::NotRunning; }, 60s));
    ASSERT_EQ(paplay.exitCode(), 0) << paplay.readAllStandardError().toStdString();
    test::pump_for(300ms);
    session_->stop_recording();

    const Recording r = wait_for_recording();
    EXPECT_EQ(r.sample_rate, 16000);
    const std::vector<float> heard = flatten(r);
    // The spoken length converted to 16 kHz: 66150 samples at 22050 Hz are 3 s, or 48000 samples.
    // The recording must be longer because of the pauses around the speech.
    EXPECT_GT(heard.size(), spoken.size() * 16000 / static_cast<std::size_t>(wav_rate));
    const double heard_voiced = voiced_seconds(heard, r.sample_rate);
    EXPECT_NEAR(heard_voiced, spoken_voiced, spoken_voiced * 0.3);
    EXPECT_NEAR(peak(heard), peak(spoken), peak(spoken) * 0.25);
}

TEST_F(VirtualMicTest, chimes_play_on_the_speaker_and_stay_out_of_the_recording) {
    SpeakerRecorder speaker;
    // The recorder must be running first, or the chime at the start of the recording could be
    // missed.
    ASSERT_TRUE(speaker.wait_running());
    session_->start_recording();
    // Far longer than a 0.15 s chime plus the 100 ms gap that find_bursts() closes, so the start
    // and stop chimes count as two bursts.
    test::pump_for(700ms);
    session_->stop_recording();
    test::pump_for(700ms);
    const std::vector<float> played = speaker.stop();

    const std::vector<double> bursts = find_bursts(played);
    ASSERT_EQ(bursts.size(), 2U) << "peak " << peak(played);
    // A 0.15 s chime each; under a sanitizer build a late callback can
    // stretch what the speaker records (0.34 s seen), so the bound only
    // tells a chime from a tone that keeps playing.
    for (const double seconds : bursts) {
        EXPECT_GT(seconds, 0.08);
        EXPECT_LT(seconds, 0.5);
    }
    EXPECT_LE(peak(played), 0.16F);

    const Recording r = wait_for_recording();
    // Nothing is played into the microphone here, so a chime leaking in, at up to 0.15, would
    // stand out clearly against this limit.
    EXPECT_LT(peak(flatten(r)), 0.01F);
}

TEST_F(VirtualMicTest, nothing_plays_with_the_chime_switched_off) {
    settings_.set("hotkey_sound_enabled", false);
    SpeakerRecorder speaker;
    ASSERT_TRUE(speaker.wait_running());
    session_->start_recording();
    test::pump_for(400ms);
    session_->stop_recording();
    test::pump_for(500ms);
    const std::vector<float> played = speaker.stop();
    // More than half a second must have been captured; otherwise an empty recording would pass the
    // silence check below.
    EXPECT_GT(played.size(), 44100U / 2);
    EXPECT_LT(peak(played), 0.01F);
    // The result is not used, but the call fails the test if no recording is delivered with the
    // chime off.
    wait_for_recording();
}
