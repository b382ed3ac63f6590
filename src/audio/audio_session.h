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
#include "audio/recording.h"
#include "audio/recording_view.h"

namespace tavaro {
class SettingsStore;
class UiDispatcher;
}  // namespace tavaro

namespace tavaro::platform {
class Platform;
}

namespace tavaro::audio {

// The rates the microphone is tried at, in this order.
inline constexpr int SAMPLE_RATES[] = {16000, 44100, 48000, 22050};

// Blocks are 10 ms long at every rate (160 frames at 16 kHz): a hotkey press
// waits at most one block for its first kept samples, the level stays
// comparable between rates, and 100 callbacks a second cost nothing.
inline constexpr int BLOCKS_PER_SECOND = 100;

struct AudioSessionOptions {
    // The longest recording; it then stops by itself.
    std::chrono::milliseconds max_recording{120'000};
};

// The microphone and the recording session. Owns PortAudio, the one input
// stream that runs from init_audio_stream to _stop_audio_stream, the chimes,
// the recorded blocks and the maximum-recording timer. Everything is called
// on the UI thread unless marked otherwise; the audio callback runs on
// PortAudio's thread and the pipeline on a worker thread per recording.
class AudioSession final {
  public:
    using ProcessAudioRest = std::function<void(Recording)>;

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
    void set_view(RecordingView* view) { _view = view; }
    RecordingView* view() const { return _view; }
    void set_process_audio_rest(ProcessAudioRest fn) { _process_audio_rest = std::move(fn); }
    void set_detect_app_context(std::function<std::string()> fn) {
        _detect_app_context = std::move(fn);
    }
    void set_show_audio_error_dialog(std::function<void()> fn) {
        _show_audio_error_dialog = std::move(fn);
    }

    // Opens the default input device at the first rate of SAMPLE_RATES at
    // which it both opens and starts. On failure leaves the reason in
    // audio_error (never clears it) and no stream. Does nothing while a
    // stream is open.
    void init_audio_stream();
    // Aborts and closes the stream (a capture has nothing to drain, and a
    // stalled device would never finish a graceful stop).
    void _stop_audio_stream() noexcept;

    bool has_stream() const { return _stream != nullptr; }
    bool has_audio_error() const { return _audio_error.has_value(); }
    const std::optional<std::string>& audio_error() const { return _audio_error; }
    void clear_audio_error() { _audio_error.reset(); }
    int sample_rate() const { return _sample_rate; }
    int frames_per_block() const { return _sample_rate / BLOCKS_PER_SECOND; }

    void start_recording();
    void stop_recording();
    // The microphone's share of cancelling a dictation: sets the cancel flag,
    // disarms the limit and, while recording, discards the blocks and plays
    // the stop chime without starting a worker. True when a recording was
    // discarded.
    bool cancel_recording();

    // True unless the system denies this user's applications the microphone.
    bool _check_mic_permission();

    // Plays a chime unless hotkey_sound_enabled is off; a failure is logged
    // and otherwise ignored.
    void _play_hotkey_sound(const Clip& clip);
    const Clip& sound_start() const { return _sound_start; }
    const Clip& sound_stop() const { return _sound_stop; }

    // Any thread.
    bool is_recording() const { return _is_recording.load(); }
    double current_volume() const { return _current_volume.load(); }
    bool cancel_requested() const { return _cancel_requested.load(); }
    // The flag itself, for the dictation worker, which reads it twice per run.
    const std::atomic<bool>& cancel_flag() const { return _cancel_requested; }

    // Wall-clock seconds at the last start_recording.
    double start_time() const { return _start_time; }
    const std::string& target_context() const { return _target_context; }
    // A copy of the current (or last) recording's blocks.
    std::vector<Block> audio_frames() const;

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
        std::vector<Block> blocks;
    };

    std::shared_ptr<FrameList> _new_frame_list() const;
    std::shared_ptr<FrameList> _replace_frames(std::shared_ptr<FrameList> fresh);
    void* _open_and_start(int rate);
    void _start_worker(std::shared_ptr<FrameList> frames, std::string mode, std::string context);

    SettingsStore& _settings;
    UiDispatcher& _dispatcher;
    platform::Platform& _platform;
    AudioSessionOptions _options;

    RecordingView* _view = nullptr;
    ProcessAudioRest _process_audio_rest;
    std::function<std::string()> _detect_app_context;
    std::function<void()> _show_audio_error_dialog;

    const Clip _sound_start;
    const Clip _sound_stop;

    std::unique_ptr<PortAudioLibrary> _pa;
    ChimePlayer _chimes;
    void* _stream = nullptr;  // PaStream
    std::optional<std::string> _audio_error;
    int _sample_rate = 44100;

    std::atomic<bool> _is_recording{false};
    std::atomic<double> _current_volume{0.0};
    std::atomic<bool> _cancel_requested{false};
    double _start_time = 0.0;
    std::string _target_context = "general";

    // Guards which list is current; the callback holds it only to append.
    mutable std::mutex _frames_mutex;
    std::shared_ptr<FrameList> _audio_frames;

    OneShotTimer _max_rec_timer;
    // Lets a posted stop_recording see that this object is gone.
    std::shared_ptr<AudioSession*> _alive;
};

}  // namespace tavaro::audio
