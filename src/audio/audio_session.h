#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <QTimer>
#include <string>
#include <vector>

#include "audio/chime_player.h"
#include "audio/chord.h"
#include "audio/input_devices.h"
#include "audio/portaudio_library.h"
#include "audio/preroll_ring.h"
#include "audio/recording_view.h"
#include "pipeline/recording.h"

namespace tavaro {
class SettingsStore;
class UiDispatcher;
class WorkerPool;
}  // namespace tavaro

namespace tavaro::platform {
class Platform;
}

namespace tavaro::audio {

// The rates the microphone is tried at, in this order.
inline constexpr int kSampleRates[] = {16000, 44100, 48000, 22050};

// Blocks are 10 ms long at every rate (160 frames at 16 kHz) while a stream
// opened for one dictation runs: the first kept block follows the press as
// soon as the device allows.
inline constexpr int kBlocksPerSecond = 100;
// A stream kept ready between dictations wakes the process for every block,
// so its blocks are longer (100 ms), and it may hold 200 ms in the device;
// the pre-roll makes up for the wait for the first kept block, and the stop
// waits for the buffer to drain. Measured on an idle PulseAudio, the whole
// process then wakes about 145 times a second instead of several hundred.
inline constexpr int kReadyBlocksPerSecond = 10;
inline constexpr double kReadyLatencySeconds = 0.2;
// How much sound before the press a recording starts with, when the stream
// was kept ready.
inline constexpr std::chrono::milliseconds kPrerollLength{300};
// A stream that delivers nothing for this long is taken for dead; before its
// first block it gets longer.
inline constexpr std::chrono::milliseconds kStallLimit{1000};
inline constexpr std::chrono::milliseconds kFirstBlockLimit{3000};

struct AudioSessionOptions {
    // The longest recording; it then stops by itself.
    std::chrono::milliseconds max_recording{120'000};
    // How often a running stream is checked for a stall or an error.
    std::chrono::milliseconds health_check{250};
    // How often a microphone is looked for while none can be opened.
    std::chrono::milliseconds retry_interval{2000};
};

// The microphone and the recording session. Owns PortAudio, the one input
// stream that runs from init_audio_stream to stop_audio_stream, the chimes,
// the recorded blocks and the maximum-recording timer. Everything is called
// on the UI thread unless marked otherwise; the audio callback runs on
// PortAudio's thread and the pipeline on the worker pool it is given.
class AudioSession final {
  public:
    using ProcessAudioRest = std::function<void(pipeline::Recording)>;

    AudioSession(SettingsStore& settings, UiDispatcher& dispatcher, platform::Platform& platform,
                 AudioSessionOptions options = {});
    ~AudioSession();
    AudioSession(const AudioSession&) = delete;
    AudioSession& operator=(const AudioSession&) = delete;

    // Wiring, before the first recording. The pipeline's entry point runs on
    // a thread of the worker pool per stopped recording; it must not reach
    // this object. detect_app_context is asked at the stop when the
    // recording began in Transform or Translate. The error dialog opens when a recording is
    // attempted without a microphone.
    void set_view(RecordingView* view) { view_ = view; }
    RecordingView* view() const { return view_; }
    void set_process_audio_rest(ProcessAudioRest fn) { process_audio_rest_ = std::move(fn); }
    // Where the pipeline's entry point runs; must outlive this object.
    void set_workers(WorkerPool* workers) { workers_ = workers; }
    void set_detect_app_context(std::function<std::string()> fn) {
        detect_app_context_ = std::move(fn);
    }
    void set_show_audio_error_dialog(std::function<void()> fn) {
        show_audio_error_dialog_ = std::move(fn);
    }
    // Told of every recording at its start; must outlive this object.
    void set_recording_listener(pipeline::RecordingListener* listener) { listener_ = listener; }

    // Opens the chosen input device (the "microphone" setting, else the
    // system default) at the first rate of kSampleRates at which it both
    // opens and starts. On failure leaves the reason in audio_error (never
    // clears it), no stream, and looks for a microphone every
    // retry_interval. Does nothing while a stream is open. With the
    // microphone opened only while dictating, checks the device and its rate
    // without keeping a stream open.
    void init_audio_stream();
    // The microphone settings changed: closes the stream and opens the
    // microphone anew; while recording, once the recording ends.
    void apply_microphone_settings();
    // The input devices, listed anew (unless a recording runs, which keeps
    // the last list).
    std::vector<InputDevice> input_devices();
    // Whether a recording can start: a stream is open, or the microphone was
    // found and opens at the press.
    bool has_microphone() const;
    // A stream is supposed to be open but no microphone can be opened; the
    // session keeps trying.
    bool microphone_missing() const { return missing_; }
    // Whether the microphone opens only while dictating.
    bool opens_on_demand() const { return on_demand_; }
    // The device of the open stream, or of the last one; empty before any.
    const InputDevice& opened_device() const { return opened_device_; }
    // Aborts and closes the stream (a capture has nothing to drain, and a
    // stalled device would never finish a graceful stop).
    void stop_audio_stream() noexcept;

    bool has_stream() const { return stream_ != nullptr; }
    bool has_audio_error() const { return audio_error_.has_value(); }
    const std::optional<std::string>& audio_error() const { return audio_error_; }
    void clear_audio_error() { audio_error_.reset(); }
    int sample_rate() const { return sample_rate_; }
    // The open input device's name as the sound system gives it; empty
    // while no stream is open.
    const std::string& device_name() const { return device_name_; }

    void start_recording();
    void stop_recording();
    // The microphone's share of cancelling a dictation: cancels the
    // recording under way (and only that one), disarms the limit and discards
    // the blocks and plays the stop chime without starting a worker. A
    // recording already stopped but still taking in its last blocks goes to
    // the pipeline cancelled. True when a recording was discarded.
    bool cancel_recording();

    // True unless the system denies this user's applications the microphone.
    bool check_mic_permission();

    // Plays a chime unless hotkey_sound_enabled is off; a failure is logged
    // and otherwise ignored.
    void play_hotkey_sound(const Clip& clip);

    // Any thread.
    // False from the stop on, while the last blocks still come in.
    bool is_recording() const { return is_recording_.load() && !stopping_.load(); }
    // The latest block's level; 0 when no block has arrived for a while, so
    // the level bars stand still when no sound comes in.
    double current_volume() const;
    // Whether blocks are arriving right now.
    bool audio_arriving() const;
    // UI thread: whether the current (or last) recording was cancelled.
    bool cancel_requested() const { return cancel_.cancelled(); }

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
        // The pre-roll goes in ahead of the first block the callback keeps.
        bool preroll_added = false;
    };

    std::shared_ptr<FrameList> new_frame_list() const;
    std::shared_ptr<FrameList> replace_frames(std::shared_ptr<FrameList> fresh);
    void* open_and_start(int device, int rate);
    // A fresh PortAudio, so that devices connected or removed since the last
    // one are seen; lists them.
    void restart_portaudio();
    // The device to open: the chosen one, or the default when it is gone
    // (with a notice, once per absence). Nullopt when there is no input.
    std::optional<int> chosen_device();
    // Opens the stream per the settings; false (with audio_error set) when
    // no rate works.
    bool open_stream(bool fresh_portaudio);
    void read_microphone_mode();
    void check_stream_health();
    void retry_microphone();
    void lost_microphone();
    void found_microphone();
    void close_after_dictation();
    void reopen_microphone();
    // The end of stop_recording, once the device's buffer has drained.
    void finish_stop();
    std::int64_t now_ns() const;
    void start_worker(std::shared_ptr<FrameList> frames, std::string context,
                      std::shared_ptr<pipeline::LiveUpload> live, CancelToken cancel);
    void start_listener(const std::shared_ptr<FrameList>& frames);
    // Lets go of the upload of a recording that will not reach the pipeline.
    void drop_live_upload() noexcept;

    SettingsStore& settings_;
    UiDispatcher& dispatcher_;
    platform::Platform& platform_;
    AudioSessionOptions options_;

    RecordingView* view_ = nullptr;
    ProcessAudioRest process_audio_rest_;
    WorkerPool* workers_ = nullptr;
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
    bool on_demand_ = false;
    // On demand: the device and rate checked at the last init.
    std::optional<int> checked_device_;
    bool missing_ = false;
    bool device_notice_shown_ = false;
    bool apply_after_recording_ = false;
    std::vector<InputDevice> devices_;
    InputDevice opened_device_;
    QTimer health_timer_;
    QTimer retry_timer_;
    QTimer tail_timer_;
    std::atomic<bool> stopping_{false};
    // Steady-clock nanoseconds of the last block; 0 before the first.
    std::atomic<std::int64_t> last_block_ns_{0};
    std::int64_t opened_ns_ = 0;
    // Audio thread only, except while no stream runs.
    PrerollRing preroll_;
    bool keep_preroll_ = false;
    std::string device_name_;

    std::atomic<bool> is_recording_{false};
    std::atomic<double> current_volume_{0.0};
    // The current (or last) recording's own cancel; every start makes a new one.
    CancelToken cancel_;
    double start_time_ = 0.0;
    std::string target_context_ = "general";
    // The output mode of the current (or last) recording, read at its start.
    std::string output_mode_;

    // Guards which list is current; the callback holds it only to append.
    mutable std::mutex frames_mutex_;
    std::shared_ptr<FrameList> audio_frames_;

    // The longest recording; on the UI thread like everything it stops.
    QTimer max_rec_timer_;
};

}  // namespace tavaro::audio
