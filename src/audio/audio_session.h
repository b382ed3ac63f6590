#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/chime_player.h"
#include "audio/chord.h"
#include "audio/one_shot_timer.h"
#include "audio/portaudio_library.h"
#include "audio/recording_view.h"
#include "pipeline/recording.h"

namespace tavaro {
class SettingsStore;
class UiDispatcher;
}  // namespace tavaro

namespace tavaro::platform {
class Platform;
}

namespace tavaro::audio {

// The rates the microphone is tried at, in this order.
inline constexpr int kSampleRates[] = {16000, 44100, 48000, 22050};

// Blocks are 10 ms long at every rate (160 frames at 16 kHz): a hotkey press
// waits at most one block for its first kept samples, the level stays
// comparable between rates, and 100 callbacks a second cost nothing.
inline constexpr int kBlocksPerSecond = 100;

struct AudioSessionOptions {
    // The longest recording; it then stops by itself.
    std::chrono::milliseconds max_recording{120'000};
};

// The microphone and the recording session. Owns PortAudio, the one input
// stream that runs from init_audio_stream to stop_audio_stream, the chimes,
// the recorded blocks and the maximum-recording timer. Everything is called
// on the UI thread unless marked otherwise; the audio callback runs on
// PortAudio's thread and the pipeline on a worker thread per recording.
class AudioSession final {
  public:
    using ProcessAudioRest = std::function<void(pipeline::Recording)>;

    AudioSession(SettingsStore& settings, UiDispatcher& dispatcher, platform::Platform& platform,
                 AudioSessionOptions options = {});
    ~AudioSession();
    AudioSession(const AudioSession&) = delete;
    AudioSession& operator=(const AudioSession&) = delete;

    // Wiring, before the first recording. The pipeline's entry point runs on
    // a new worker thread per stopped recording; it must not reach this
    // object. detect_app_context is asked at the stop in Transform and
    // Translate. The error dialog opens when a recording is attempted
    // without a microphone.
    void set_view(RecordingView* view) { view_ = view; }
    RecordingView* view() const { return view_; }
    void set_process_audio_rest(ProcessAudioRest fn) { process_audio_rest_ = std::move(fn); }
    void set_detect_app_context(std::function<std::string()> fn) {
        detect_app_context_ = std::move(fn);
    }
    void set_show_audio_error_dialog(std::function<void()> fn) {
        show_audio_error_dialog_ = std::move(fn);
    }
    // Told of every recording at its start; must outlive this object.
    void set_recording_listener(pipeline::RecordingListener* listener) { listener_ = listener; }

    // Opens the default input device at the first rate of SAMPLE_RATES at
    // which it both opens and starts. On failure leaves the reason in
    // audio_error (never clears it) and no stream. Does nothing while a
    // stream is open.
    void init_audio_stream();
    // Aborts and closes the stream (a capture has nothing to drain, and a
    // stalled device would never finish a graceful stop).
    void stop_audio_stream() noexcept;

    bool has_stream() const { return stream_ != nullptr; }
    bool has_audio_error() const { return audio_error_.has_value(); }
    const std::optional<std::string>& audio_error() const { return audio_error_; }
    void clear_audio_error() { audio_error_.reset(); }
    int sample_rate() const { return sample_rate_; }

    void start_recording();
    void stop_recording();
    // The microphone's share of cancelling a dictation: sets the cancel flag,
    // disarms the limit and, while recording, discards the blocks and plays
    // the stop chime without starting a worker. True when a recording was
    // discarded.
    bool cancel_recording();

    // True unless the system denies this user's applications the microphone.
    bool check_mic_permission();

    // Plays a chime unless hotkey_sound_enabled is off; a failure is logged
    // and otherwise ignored.
    void play_hotkey_sound(const Clip& clip);

    // Any thread.
    bool is_recording() const { return is_recording_.load(); }
    double current_volume() const { return current_volume_.load(); }
    bool cancel_requested() const { return cancel_requested_.load(); }
    // The flag itself, for the dictation worker, which reads it twice per run.
    const std::atomic<bool>& cancel_flag() const { return cancel_requested_; }

    // Wall-clock seconds at the last start_recording.
    double start_time() const { return start_time_; }
    const std::string& target_context() const { return target_context_; }
    // A copy of the current (or last) recording's blocks.
    std::vector<pipeline::Block> audio_frames() const;

    // PortAudio's thread, once per block: the block's level (Euclidean norm
    // × 10) and, while recording, a copy of the block. Allocates only the
    // copy, never waits for the UI thread.
    void audio_callback(const float* indata, std::size_t frames) noexcept;

  private:
    // The blocks of one recording. Each recording gets a fresh list; the
    // worker of a stopped recording keeps its own list alive and copies it
    // under the list's lock, so a new recording never waits for that copy.
    struct FrameList {
        std::mutex mutex;
        std::vector<pipeline::Block> blocks;
    };

    std::shared_ptr<FrameList> new_frame_list() const;
    std::shared_ptr<FrameList> replace_frames(std::shared_ptr<FrameList> fresh);
    void* open_and_start(int rate);
    void start_worker(std::shared_ptr<FrameList> frames, std::string context,
                      std::shared_ptr<pipeline::LiveUpload> live);
    void start_listener(const std::shared_ptr<FrameList>& frames);

    SettingsStore& settings_;
    UiDispatcher& dispatcher_;
    platform::Platform& platform_;
    AudioSessionOptions options_;

    RecordingView* view_ = nullptr;
    ProcessAudioRest process_audio_rest_;
    std::function<std::string()> detect_app_context_;
    std::function<void()> show_audio_error_dialog_;
    pipeline::RecordingListener* listener_ = nullptr;
    // What the listener started for the recording under way.
    std::shared_ptr<pipeline::LiveUpload> live_;

    const Clip sound_start_;
    const Clip sound_stop_;

    std::unique_ptr<PortAudioLibrary> pa_;
    ChimePlayer chimes_;
    void* stream_ = nullptr;  // PaStream
    std::optional<std::string> audio_error_;
    int sample_rate_ = 44100;

    std::atomic<bool> is_recording_{false};
    std::atomic<double> current_volume_{0.0};
    std::atomic<bool> cancel_requested_{false};
    double start_time_ = 0.0;
    std::string target_context_ = "general";

    // Guards which list is current; the callback holds it only to append.
    mutable std::mutex frames_mutex_;
    std::shared_ptr<FrameList> audio_frames_;

    OneShotTimer max_rec_timer_;
    // Lets a posted stop_recording see that this object is gone.
    std::shared_ptr<AudioSession*> alive_;
};

}  // namespace tavaro::audio
