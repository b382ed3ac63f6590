#include "audio/audio_session.h"

#include <portaudio.h>

#include <cmath>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "audio/audio_errors.h"
#include "core/diagnostic_log.h"
#include "core/settings_store.h"
#include "core/ui_dispatcher.h"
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
      audio_frames_(std::make_shared<FrameList>()),
      alive_(std::make_shared<AudioSession*>(this)) {}

AudioSession::~AudioSession() {
    max_rec_timer_.cancel();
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

void AudioSession::audio_callback(const float* indata, std::size_t frames) noexcept {
    if (indata == nullptr) {
        return;
    }
    double sum = 0.0;
    for (std::size_t i = 0; i < frames; ++i) {
        sum += static_cast<double>(indata[i]) * indata[i];
    }
    current_volume_.store(std::sqrt(sum) * 10.0);
    if (!is_recording_.load()) {
        return;
    }
    try {
        pipeline::Block block(indata, indata + frames);
        // Both locks are short: the UI thread holds the outer one only to swap
        // lists, and a stopped recording's worker copies a list that is no
        // longer current.
        std::lock_guard current(frames_mutex_);
        std::lock_guard list(audio_frames_->mutex);
        audio_frames_->blocks.push_back(std::move(block));
    } catch (...) {
        // Out of memory: this block is dropped; the audio thread must not
        // see an exception.
    }
}

void* AudioSession::open_and_start(int rate) {
    PaStreamParameters in{};
    in.device = Pa_GetDefaultInputDevice();
    in.channelCount = 1;
    in.sampleFormat = paFloat32;
    const PaDeviceInfo* info = in.device == paNoDevice ? nullptr : Pa_GetDeviceInfo(in.device);
    in.suggestedLatency = info != nullptr ? info->defaultLowInputLatency : 0.02;

    PaStream* stream = nullptr;
    PaError err = Pa_OpenStream(&stream, &in, nullptr, rate,
                                static_cast<unsigned long>(rate / kBlocksPerSecond), paNoFlag,
                                &pa_callback, this);
    if (err != paNoError) {
        debug_console("Microphone refused " + std::to_string(rate) +
                      " Hz: " + Pa_GetErrorText(err));
        return nullptr;
    }
    err = Pa_StartStream(stream);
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

void AudioSession::init_audio_stream() {
    if (stream_ != nullptr) {
        return;
    }
    try {
        // A fresh PortAudio lists the devices anew, so a retry sees a
        // microphone connected since the last attempt.
        chimes_.close();
        pa_.reset();
        pa_ = std::make_unique<PortAudioLibrary>();

        const PaDeviceIndex count = Pa_GetDeviceCount();
        check_pa(count, "Listing the audio devices");
        bool any_input = false;
        for (PaDeviceIndex i = 0; i < count && !any_input; ++i) {
            const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
            any_input = info != nullptr && info->maxInputChannels > 0;
        }
        if (!any_input) {
            audio_error_ = kNoMicrophoneError;
            return;
        }
        for (const int rate : kSampleRates) {
            if (void* stream = open_and_start(rate); stream != nullptr) {
                stream_ = stream;
                sample_rate_ = rate;
                // The chimes' output opens now, on the player's own thread
                // and after the microphone, so that no press waits for it.
                chimes_.prepare();
                return;
            }
        }
        audio_error_ = kMicrophoneAccessError;
    } catch (const std::exception& e) {
        audio_error_ = std::string(kAudioInitErrorPrefix) + e.what();
    }
}

void AudioSession::stop_audio_stream() noexcept {
    if (stream_ == nullptr) {
        return;
    }
    auto* stream = static_cast<PaStream*>(std::exchange(stream_, nullptr));
    if (const PaError err = Pa_AbortStream(stream); err != paNoError) {
        debug_console(std::string("Stopping the microphone failed: ") + Pa_GetErrorText(err));
    }
    if (const PaError err = Pa_CloseStream(stream); err != paNoError) {
        debug_console(std::string("Closing the microphone failed: ") + Pa_GetErrorText(err));
    }
}

void AudioSession::start_recording() {
    if (is_recording_.load()) {
        return;
    }
    if (stream_ == nullptr) {
        if (show_audio_error_dialog_) {
            show_audio_error_dialog_();
        }
        return;
    }
    cancel_requested_.store(false);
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
    try {
        max_rec_timer_.arm(options_.max_recording,
                           [this, alive = std::weak_ptr<AudioSession*>(alive_)] {
                               dispatcher_.post([alive] {
                                   if (auto self = alive.lock()) {
                                       (*self)->stop_recording();
                                   }
                               });
                           });
    } catch (const std::exception& e) {
        log(std::string("Could not arm the recording limit: ") + e.what());
    }
}

void AudioSession::stop_recording() {
    if (!is_recording_.load()) {
        return;
    }
    max_rec_timer_.cancel();
    std::string mode = settings_.get(settings::kOutputMode);
    target_context_ = "general";
    if ((mode == "clean" || mode == "translate") && detect_app_context_) {
        try {
            target_context_ = detect_app_context_();
        } catch (const std::exception& e) {
            log(std::string("App context detection failed: ") + e.what());
        }
    }
    is_recording_.store(false);
    if (view_ != nullptr) {
        view_->set_thinking_look();
    }
    play_hotkey_sound(sound_stop_);

    std::shared_ptr<FrameList> frames;
    {
        std::lock_guard lock(frames_mutex_);
        frames = audio_frames_;
    }
    start_worker(std::move(frames), target_context_, std::move(live_));
}

void AudioSession::start_listener(const std::shared_ptr<FrameList>& frames) {
    live_.reset();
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
                                std::shared_ptr<pipeline::LiveUpload> live) {
    if (!process_audio_rest_) {
        debug_console("_process_audio_rest: not built yet");
        return;
    }
    try {
        // The worker gets everything by value: it may outlive this object.
        std::thread([frames = std::move(frames), process = process_audio_rest_, rate = sample_rate_,
                     context = std::move(context), live = std::move(live)]() mutable {
            try {
                pipeline::Recording recording;
                {
                    std::lock_guard lock(frames->mutex);
                    recording.frames = frames->blocks;
                }
                frames.reset();
                recording.sample_rate = rate;
                recording.target_context = context.empty() ? "general" : std::move(context);
                recording.live = std::move(live);
                process(std::move(recording));
            } catch (const std::exception& e) {
                log(std::string("Dictation worker failed: ") + e.what());
            } catch (...) {
                log("Dictation worker failed: unknown error");
            }
        }).detach();
    } catch (const std::system_error& e) {
        log(std::string("Could not start the dictation worker: ") + e.what());
    }
}

bool AudioSession::cancel_recording() {
    cancel_requested_.store(true);
    max_rec_timer_.cancel();
    if (!is_recording_.load()) {
        return false;
    }
    is_recording_.store(false);
    live_.reset();
    auto discarded = replace_frames(std::make_shared<FrameList>());
    discarded.reset();
    play_hotkey_sound(sound_stop_);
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
