#include "audio/audio_session.h"

#include <portaudio.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include "audio/audio_errors.h"
#include "core/diagnostic_log.h"
#include "core/settings_store.h"
#include "core/ui_dispatcher.h"
#include "core/worker_pool.h"
#include "platform/audio_backend_noise.h"
#include "platform/platform.h"

namespace tavaro::audio {
namespace {

int pa_callback(const void* input, void* /*output*/, unsigned long frames,
                const PaStreamCallbackTimeInfo* /*time_info*/, PaStreamCallbackFlags /*status*/,
                void* user_data) {
    static_cast<AudioSession*>(user_data)->audio_callback(static_cast<const float*>(input), frames);
    return paContinue;
}

double wall_clock_seconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

AudioSession::AudioSession(SettingsStore& settings, UiDispatcher& dispatcher,
                           platform::Platform& platform, AudioSessionOptions options)
    : settings_(settings),
      dispatcher_(dispatcher),
      platform_(platform),
      options_(options),
      sound_start_(generate_chord({523.25, 659.25}, 0.15)),
      sound_stop_(generate_chord({659.25, 523.25}, 0.15)),
      chimes_([](const std::string& why) { log("Hotkey sound playback failed: " + why); }),
      audio_frames_(std::make_shared<FrameList>()) {
    max_rec_timer_.setSingleShot(true);
    QObject::connect(&max_rec_timer_, &QTimer::timeout, &max_rec_timer_,
                     [this] { stop_recording(); });
    health_timer_.setInterval(static_cast<int>(options_.health_check.count()));
    QObject::connect(&health_timer_, &QTimer::timeout, &health_timer_,
                     [this] { check_stream_health(); });
    tail_timer_.setSingleShot(true);
    QObject::connect(&tail_timer_, &QTimer::timeout, &tail_timer_, [this] { finish_stop(); });
    retry_timer_.setInterval(static_cast<int>(options_.retry_interval.count()));
    QObject::connect(&retry_timer_, &QTimer::timeout, &retry_timer_,
                     [this] { retry_microphone(); });
}

AudioSession::~AudioSession() {
    health_timer_.stop();
    retry_timer_.stop();
    tail_timer_.stop();
    max_rec_timer_.stop();
    stop_audio_stream();
    chimes_.close();
}

std::shared_ptr<AudioSession::FrameList> AudioSession::new_frame_list() const {
    auto list = std::make_shared<FrameList>();
    // Room for the longest recording up front, so the callback's append does
    // not reallocate the list while recording.
    const auto seconds = std::chrono::duration<double>(options_.max_recording).count();
    list->blocks.reserve(static_cast<std::size_t>(seconds * kBlocksPerSecond) + 64);
    return list;
}

std::shared_ptr<AudioSession::FrameList> AudioSession::replace_frames(
    std::shared_ptr<FrameList> fresh) {
    std::lock_guard lock(frames_mutex_);
    return std::exchange(audio_frames_, std::move(fresh));
}

std::vector<pipeline::Block> AudioSession::audio_frames() const {
    std::shared_ptr<FrameList> list;
    {
        std::lock_guard lock(frames_mutex_);
        list = audio_frames_;
    }
    std::lock_guard lock(list->mutex);
    return list->blocks;
}

std::int64_t AudioSession::now_ns() const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool AudioSession::audio_arriving() const {
    const std::int64_t last = last_block_ns_.load();
    // Longer than a ready stream's 100 ms between blocks and its 200 ms
    // buffer: a late block is not yet a silence.
    constexpr std::int64_t kQuiet = 400'000'000;
    return last != 0 && now_ns() - last < kQuiet;
}

double AudioSession::current_volume() const {
    return audio_arriving() ? current_volume_.load() : 0.0;
}

void AudioSession::audio_callback(const float* indata, std::size_t frames) noexcept {
    if (indata == nullptr) {
        return;
    }
    last_block_ns_.store(now_ns());
    double sum = 0.0;
    for (std::size_t i = 0; i < frames; ++i) {
        sum += static_cast<double>(indata[i]) * indata[i];
    }
    current_volume_.store(std::sqrt(sum) * 10.0);
    if (!is_recording_.load()) {
        if (keep_preroll_) {
            preroll_.push(indata, frames);
        }
        return;
    }
    try {
        pipeline::Block block(indata, indata + frames);
        // Both locks are short: the UI thread holds the outer one only to swap
        // lists, and a stopped recording's worker copies a list that is no
        // longer current.
        std::lock_guard current(frames_mutex_);
        std::lock_guard list(audio_frames_->mutex);
        if (!audio_frames_->preroll_added) {
            audio_frames_->preroll_added = true;
            // What was heard before the press, once: a recording never
            // shares samples with the one before it.
            if (preroll_.size() > 0) {
                audio_frames_->blocks.push_back(preroll_.take());
            }
        }
        audio_frames_->blocks.push_back(std::move(block));
    } catch (...) {
        // Out of memory: this block is dropped; the audio thread must not
        // see an exception.
    }
}

void* AudioSession::open_and_start(int device, int rate) {
    PaStreamParameters in{};
    in.device = device;
    in.channelCount = 1;
    in.sampleFormat = paFloat32;
    const PaDeviceInfo* info = in.device == paNoDevice ? nullptr : Pa_GetDeviceInfo(in.device);
    // With a low latency the sound server's client and PortAudio wake for
    // every few milliseconds of sound, idle or not.
    const double low = info != nullptr ? info->defaultLowInputLatency : 0.02;
    in.suggestedLatency = on_demand_ ? low : std::max(low, kReadyLatencySeconds);

    PaStream* stream = nullptr;
    const int blocks_per_second = on_demand_ ? kBlocksPerSecond : kReadyBlocksPerSecond;
    // Nothing runs yet, so the ring and the clock are this thread's to set.
    keep_preroll_ = !on_demand_;
    preroll_.resize(on_demand_ ? 0
                               : static_cast<std::size_t>(rate * kPrerollLength.count() / 1000));
    last_block_ns_.store(0);
    PaError err = paNoError;
    {
        const platform::QuietStandardError quiet;
        err = Pa_OpenStream(&stream, &in, nullptr, rate,
                            static_cast<unsigned long>(rate / blocks_per_second), paNoFlag,
                            &pa_callback, this);
    }
    if (err != paNoError) {
        debug_console("Microphone refused " + std::to_string(rate) +
                      " Hz: " + Pa_GetErrorText(err));
        return nullptr;
    }
    {
        const platform::QuietStandardError quiet;
        err = Pa_StartStream(stream);
    }
    if (err != paNoError) {
        debug_console("Microphone did not start at " + std::to_string(rate) +
                      " Hz: " + Pa_GetErrorText(err));
        if (const PaError close_err = Pa_CloseStream(stream); close_err != paNoError) {
            debug_console(std::string("Closing the refused stream failed: ") +
                          Pa_GetErrorText(close_err));
        }
        return nullptr;
    }
    return stream;
}

void AudioSession::read_microphone_mode() {
    on_demand_ = settings_.get(settings::kMicrophoneMode) == settings::kMicrophoneOnDemand;
}

void AudioSession::restart_portaudio() {
    chimes_.close();
    pa_.reset();
    pa_ = std::make_unique<PortAudioLibrary>();
    devices_ = list_input_devices();
}

std::optional<int> AudioSession::chosen_device() {
    const std::string name = settings_.get(settings::kMicrophone);
    if (!name.empty()) {
        if (const auto found =
                find_input_device(name, settings_.get(settings::kMicrophoneHostApi))) {
            device_notice_shown_ = false;
            return found;
        }
        if (!device_notice_shown_) {
            device_notice_shown_ = true;
            log("Microphone \"" + name + "\" is not connected \u2014 using the system default");
            if (view_ != nullptr) {
                view_->show_microphone_notice("Default mic");
            }
        }
    }
    const PaDeviceIndex fallback = Pa_GetDefaultInputDevice();
    if (fallback == paNoDevice) {
        return std::nullopt;
    }
    return fallback;
}

bool AudioSession::open_stream(bool fresh_portaudio) {
    try {
        // A fresh PortAudio lists the devices anew, so a retry sees a
        // microphone connected since the last attempt.
        if (fresh_portaudio || !pa_) {
            restart_portaudio();
        }
        check_pa(Pa_GetDeviceCount(), "Listing the audio devices");
        const auto device = devices_.empty() ? std::nullopt : chosen_device();
        if (!device) {
            audio_error_ = kNoMicrophoneError;
            return false;
        }
        for (const int rate : kSampleRates) {
            if (void* stream = open_and_start(*device, rate); stream != nullptr) {
                stream_ = stream;
                sample_rate_ = rate;
                checked_device_ = *device;
                opened_ns_ = now_ns();
                if (const PaDeviceInfo* info = Pa_GetDeviceInfo(*device)) {
                    const PaHostApiInfo* api = Pa_GetHostApiInfo(info->hostApi);
                    opened_device_ = {info->name != nullptr ? info->name : "",
                                      api != nullptr && api->name != nullptr ? api->name : ""};
                }
                device_name_ = opened_device_.name;
                health_timer_.start();
                // The chimes' output opens now, on the player's own thread
                // and after the microphone, so that no press waits for it.
                chimes_.prepare();
                return true;
            }
        }
        audio_error_ = platform_.has_microphone_privacy_settings() ? kMicrophoneAccessError
                                                                   : kMicrophoneAccessErrorLinux;
    } catch (const std::exception& e) {
        audio_error_ = std::string(kAudioInitErrorPrefix) + e.what();
    }
    return false;
}

void AudioSession::init_audio_stream() {
    if (stream_ != nullptr) {
        return;
    }
    read_microphone_mode();
    checked_device_.reset();
    if (!on_demand_) {
        if (open_stream(true)) {
            found_microphone();
        } else {
            lost_microphone();
        }
        return;
    }
    // Opened only while dictating: check now that the device exists and
    // which rate it takes, so that the press opens it at once.
    try {
        restart_portaudio();
        check_pa(Pa_GetDeviceCount(), "Listing the audio devices");
        const auto device = devices_.empty() ? std::nullopt : chosen_device();
        if (!device) {
            audio_error_ = kNoMicrophoneError;
            lost_microphone();
            return;
        }
        const PaDeviceInfo* info = Pa_GetDeviceInfo(*device);
        for (const int rate : kSampleRates) {
            PaStreamParameters in{};
            in.device = *device;
            in.channelCount = 1;
            in.sampleFormat = paFloat32;
            in.suggestedLatency = info != nullptr ? info->defaultLowInputLatency : 0.02;
            if (Pa_IsFormatSupported(&in, nullptr, rate) == paFormatIsSupported) {
                sample_rate_ = rate;
                checked_device_ = *device;
                device_name_ = info != nullptr && info->name != nullptr ? info->name : "";
                // The chimes' output opens now, on the player's own thread
                // and after the microphone, so that no press waits for it.
                chimes_.prepare();
                found_microphone();
                return;
            }
        }
        audio_error_ = platform_.has_microphone_privacy_settings() ? kMicrophoneAccessError
                                                                   : kMicrophoneAccessErrorLinux;
    } catch (const std::exception& e) {
        audio_error_ = std::string(kAudioInitErrorPrefix) + e.what();
    }
    lost_microphone();
}

bool AudioSession::has_microphone() const {
    return stream_ != nullptr || (on_demand_ && checked_device_.has_value() && !missing_);
}

void AudioSession::lost_microphone() {
    if (!missing_) {
        missing_ = true;
        log("No microphone can be opened \u2014 trying again every " +
            std::to_string(options_.retry_interval.count() / 1000) + " s");
        if (view_ != nullptr) {
            view_->set_microphone_missing(true);
        }
    }
    retry_timer_.start();
}

void AudioSession::found_microphone() {
    retry_timer_.stop();
    if (missing_) {
        missing_ = false;
        log("Microphone is back");
        if (view_ != nullptr) {
            view_->set_microphone_missing(false);
        }
    }
}

void AudioSession::retry_microphone() {
    if (stream_ != nullptr) {
        retry_timer_.stop();
        return;
    }
    // The recording limit and a stop still work on a recording that lost
    // its microphone; it goes on with whatever comes once one is back.
    audio_error_.reset();
    if (on_demand_ && !is_recording_.load()) {
        // Only an opened stream proves the device works again (a sound
        // server lists its devices even with nothing behind them); it is
        // closed at once.
        if (open_stream(true)) {
            stop_audio_stream();
            found_microphone();
        }
        return;
    }
    if (open_stream(true)) {
        audio_error_.reset();
        found_microphone();
    }
}

void AudioSession::check_stream_health() {
    if (stream_ == nullptr) {
        health_timer_.stop();
        return;
    }
    auto* stream = static_cast<PaStream*>(stream_);
    const PaError active = Pa_IsStreamActive(stream);
    const std::int64_t last = last_block_ns_.load();
    const auto silent = std::chrono::nanoseconds(now_ns() - last);
    // Some devices take seconds to deliver their first block (an idle
    // sound server wakes its source first): a stream that has not started
    // yet gets longer before it counts as dead.
    const bool started = last != 0;
    const auto waited = started ? silent : std::chrono::nanoseconds(now_ns() - opened_ns_);
    if (active == 1 && waited < (started ? kStallLimit : kFirstBlockLimit)) {
        return;
    }
    log(active == 1
            ? "Microphone stopped delivering \u2014 opening it again"
            : std::string("Microphone stream ended (") +
                  (active < 0 ? Pa_GetErrorText(active) : "stopped") + ") \u2014 opening it again");
    stop_audio_stream();
    if (open_stream(true)) {
        found_microphone();
    } else {
        lost_microphone();
    }
}

void AudioSession::apply_microphone_settings() {
    if (is_recording_.load()) {
        apply_after_recording_ = true;
        return;
    }
    // A new choice that is gone deserves its own notice.
    device_notice_shown_ = false;
    reopen_microphone();
}

void AudioSession::reopen_microphone() {
    apply_after_recording_ = false;
    stop_audio_stream();
    audio_error_.reset();
    init_audio_stream();
}

std::vector<InputDevice> AudioSession::input_devices() {
    if (!is_recording_.load()) {
        reopen_microphone();
    }
    return devices_;
}

void AudioSession::close_after_dictation() {
    // Standing in for a picked microphone that was gone: right after a
    // dictation, where a short gap costs nothing, look whether it is back.
    if (apply_after_recording_ || (!on_demand_ && device_notice_shown_)) {
        reopen_microphone();
        return;
    }
    if (on_demand_) {
        stop_audio_stream();
    }
}

void AudioSession::stop_audio_stream() noexcept {
    if (stream_ == nullptr) {
        return;
    }
    health_timer_.stop();
    auto* stream = static_cast<PaStream*>(std::exchange(stream_, nullptr));
    if (const PaError err = Pa_AbortStream(stream); err != paNoError) {
        debug_console(std::string("Stopping the microphone failed: ") + Pa_GetErrorText(err));
    }
    if (const PaError err = Pa_CloseStream(stream); err != paNoError) {
        debug_console(std::string("Closing the microphone failed: ") + Pa_GetErrorText(err));
    }
}

void AudioSession::start_recording() {
    if (stopping_.load()) {
        finish_stop();
    }
    if (is_recording_.load()) {
        return;
    }
    if (stream_ == nullptr && on_demand_) {
        // The device list may be older than a plug or an unplug: one more
        // try with a fresh PortAudio before giving up.
        audio_error_.reset();
        // A chosen device missing from PortAudio's list may have been
        // plugged in since: a fresh PortAudio finds it.
        const std::string chosen = settings_.get(settings::kMicrophone);
        const bool stale =
            !pa_ || (!chosen.empty() &&
                     !find_input_device(chosen, settings_.get(settings::kMicrophoneHostApi)));
        bool opened = open_stream(stale);
        if (!opened) {
            audio_error_.reset();
            opened = open_stream(true);
        }
        if (opened) {
            found_microphone();
        } else {
            lost_microphone();
        }
    }
    if (stream_ == nullptr) {
        if (show_audio_error_dialog_) {
            show_audio_error_dialog_();
        }
        return;
    }
    cancel_ = CancelToken();
    // The dictation's mode is the one chosen when it began, whatever the
    // pill shows by its stop.
    output_mode_ = settings_.get(settings::kOutputMode);
    start_time_ = wall_clock_seconds();
    play_hotkey_sound(sound_start_);
    // The previous list, if no worker holds it, is freed here rather than
    // under the lock.
    auto fresh = new_frame_list();
    auto previous = replace_frames(fresh);
    previous.reset();
    is_recording_.store(true);
    if (view_ != nullptr) {
        view_->set_recording_look();
    }
    start_listener(fresh);
    max_rec_timer_.start(static_cast<int>(options_.max_recording.count()));
}

void AudioSession::stop_recording() {
    if (!is_recording_.load() || stopping_.load()) {
        return;
    }
    max_rec_timer_.stop();
    target_context_ = "general";
    if ((output_mode_ == "clean" || output_mode_ == "translate") && detect_app_context_) {
        try {
            target_context_ = detect_app_context_();
        } catch (const std::exception& e) {
            log(std::string("App context detection failed: ") + e.what());
        }
    }
    if (view_ != nullptr) {
        view_->set_thinking_look();
    }
    play_hotkey_sound(sound_stop_);

    // What was said just before the stop is still on its way through the
    // device's buffer: keep blocks for that long before the cut.
    const PaStreamInfo* info =
        stream_ != nullptr ? Pa_GetStreamInfo(static_cast<PaStream*>(stream_)) : nullptr;
    const auto tail = std::chrono::milliseconds(
        info != nullptr ? std::lround(std::min(info->inputLatency, 0.5) * 1000.0) : 0);
    if (tail.count() <= 0) {
        finish_stop();
        return;
    }
    stopping_.store(true);
    tail_timer_.start(static_cast<int>(tail.count()));
}

void AudioSession::finish_stop() {
    tail_timer_.stop();
    stopping_.store(false);
    is_recording_.store(false);
    std::shared_ptr<FrameList> frames;
    {
        std::lock_guard lock(frames_mutex_);
        frames = audio_frames_;
    }
    start_worker(std::move(frames), target_context_, std::move(live_), cancel_);
    close_after_dictation();
}

void AudioSession::start_listener(const std::shared_ptr<FrameList>& frames) {
    drop_live_upload();
    if (listener_ == nullptr) {
        return;
    }
    try {
        // The reader keeps this recording's own list, so a later recording
        // never shows up in it.
        live_ = listener_->recording_started(
            [frames](std::size_t first, pipeline::AudioFrames& out) {
                std::lock_guard lock(frames->mutex);
                for (std::size_t i = first; i < frames->blocks.size(); ++i) {
                    out.push_back(frames->blocks[i]);
                }
                return frames->blocks.size();
            },
            sample_rate_);
    } catch (const std::exception& e) {
        log(std::string("Could not start live chunking: ") + e.what());
    }
}

void AudioSession::start_worker(std::shared_ptr<FrameList> frames, std::string context,
                                std::shared_ptr<pipeline::LiveUpload> live, CancelToken cancel) {
    if (!process_audio_rest_ || workers_ == nullptr) {
        debug_console("_process_audio_rest: not built yet");
        return;
    }
    // The job gets everything by value: nothing in it reaches this object.
    const bool queued =
        workers_->post([frames = std::move(frames), process = process_audio_rest_,
                        rate = sample_rate_, context = std::move(context), live = std::move(live),
                        cancel = std::move(cancel), mode = output_mode_]() mutable {
            pipeline::Recording recording;
            {
                std::lock_guard lock(frames->mutex);
                recording.frames = frames->blocks;
            }
            frames.reset();
            recording.sample_rate = rate;
            recording.target_context = context.empty() ? "general" : std::move(context);
            recording.live = std::move(live);
            recording.cancel = std::move(cancel);
            recording.output_mode = std::move(mode);
            process(std::move(recording));
        });
    if (!queued) {
        log("Could not start the dictation worker: the application is closing");
    }
}

void AudioSession::drop_live_upload() noexcept {
    if (!live_) {
        return;
    }
    // Ending an upload waits for its watcher thread: that wait belongs on a
    // worker, not on the UI thread.
    // A pool that takes no more jobs drops this one, and the upload with it,
    // here.
    if (workers_ == nullptr ||
        !workers_->post([live = std::move(live_)]() mutable { live.reset(); })) {
        live_.reset();
    }
}

bool AudioSession::cancel_recording() {
    max_rec_timer_.stop();
    if (stopping_.load()) {
        // Already stopped: the worker sees the cancel and pastes nothing.
        cancel_.cancel();
        finish_stop();
        return false;
    }
    if (!is_recording_.load()) {
        // Nothing under way: a run being recognised is not this cancel's.
        return false;
    }
    cancel_.cancel();
    is_recording_.store(false);
    drop_live_upload();
    auto discarded = replace_frames(std::make_shared<FrameList>());
    discarded.reset();
    play_hotkey_sound(sound_stop_);
    close_after_dictation();
    return true;
}

bool AudioSession::check_mic_permission() {
    return !platform_.microphone_access_denied();
}

void AudioSession::play_hotkey_sound(const Clip& clip) {
    if (!settings_.get(settings::kChimeEnabled)) {
        return;
    }
    try {
        if (!pa_) {
            throw std::runtime_error("the audio system is not initialised");
        }
        chimes_.play(clip);
    } catch (const std::exception& e) {
        log(std::string("Hotkey sound playback failed: ") + e.what());
    }
}

}  // namespace tavaro::audio
