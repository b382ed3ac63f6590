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

int _pa_callback(const void* input, void* /*output*/, unsigned long frames,
                 const PaStreamCallbackTimeInfo* /*time_info*/, PaStreamCallbackFlags /*status*/,
                 void* user_data) {
    static_cast<AudioSession*>(user_data)->audio_callback(static_cast<const float*>(input), frames);
    return paContinue;
}

double _wall_clock_seconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

AudioSession::AudioSession(SettingsStore& settings, UiDispatcher& dispatcher,
                           platform::Platform& platform, AudioSessionOptions options)
    : _settings(settings),
      _dispatcher(dispatcher),
      _platform(platform),
      _options(options),
      _sound_start(generate_chord({523.25, 659.25}, 0.15)),
      _sound_stop(generate_chord({659.25, 523.25}, 0.15)),
      _audio_frames(std::make_shared<FrameList>()),
      _alive(std::make_shared<AudioSession*>(this)) {}

AudioSession::~AudioSession() {
    _max_rec_timer.cancel();
    _stop_audio_stream();
    _chimes.close();
}

std::shared_ptr<AudioSession::FrameList> AudioSession::_new_frame_list() const {
    auto list = std::make_shared<FrameList>();
    // Room for the longest recording up front, so the callback's append does
    // not reallocate the list while recording.
    const auto seconds = std::chrono::duration<double>(_options.max_recording).count();
    list->blocks.reserve(static_cast<std::size_t>(seconds * BLOCKS_PER_SECOND) + 64);
    return list;
}

std::shared_ptr<AudioSession::FrameList> AudioSession::_replace_frames(
    std::shared_ptr<FrameList> fresh) {
    std::lock_guard lock(_frames_mutex);
    return std::exchange(_audio_frames, std::move(fresh));
}

std::vector<Block> AudioSession::audio_frames() const {
    std::shared_ptr<FrameList> list;
    {
        std::lock_guard lock(_frames_mutex);
        list = _audio_frames;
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
    _current_volume.store(std::sqrt(sum) * 10.0);
    if (!_is_recording.load()) {
        return;
    }
    try {
        Block block(indata, indata + frames);
        // Both locks are short: the UI thread holds the outer one only to swap
        // lists, and a stopped recording's worker copies a list that is no
        // longer current.
        std::lock_guard current(_frames_mutex);
        std::lock_guard list(_audio_frames->mutex);
        _audio_frames->blocks.push_back(std::move(block));
    } catch (...) {
        // Out of memory: this block is dropped; the audio thread must not
        // see an exception.
    }
}

void* AudioSession::_open_and_start(int rate) {
    PaStreamParameters in{};
    in.device = Pa_GetDefaultInputDevice();
    in.channelCount = 1;
    in.sampleFormat = paFloat32;
    const PaDeviceInfo* info = in.device == paNoDevice ? nullptr : Pa_GetDeviceInfo(in.device);
    in.suggestedLatency = info != nullptr ? info->defaultLowInputLatency : 0.02;

    PaStream* stream = nullptr;
    PaError err = Pa_OpenStream(&stream, &in, nullptr, rate,
                                static_cast<unsigned long>(rate / BLOCKS_PER_SECOND), paNoFlag,
                                &_pa_callback, this);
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
    if (_stream != nullptr) {
        return;
    }
    try {
        // A fresh PortAudio lists the devices anew, so a retry sees a
        // microphone connected since the last attempt.
        _chimes.close();
        _pa.reset();
        _pa = std::make_unique<PortAudioLibrary>();

        const PaDeviceIndex count = Pa_GetDeviceCount();
        check_pa(count, "Listing the audio devices");
        bool any_input = false;
        for (PaDeviceIndex i = 0; i < count && !any_input; ++i) {
            const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
            any_input = info != nullptr && info->maxInputChannels > 0;
        }
        if (!any_input) {
            _audio_error = NO_MICROPHONE_ERROR;
            return;
        }
        for (const int rate : SAMPLE_RATES) {
            if (void* stream = _open_and_start(rate); stream != nullptr) {
                _stream = stream;
                _sample_rate = rate;
                return;
            }
        }
        _audio_error = MICROPHONE_ACCESS_ERROR;
    } catch (const std::exception& e) {
        _audio_error = std::string(AUDIO_INIT_ERROR_PREFIX) + e.what();
    }
}

void AudioSession::_stop_audio_stream() noexcept {
    if (_stream == nullptr) {
        return;
    }
    auto* stream = static_cast<PaStream*>(std::exchange(_stream, nullptr));
    if (const PaError err = Pa_AbortStream(stream); err != paNoError) {
        debug_console(std::string("Stopping the microphone failed: ") + Pa_GetErrorText(err));
    }
    if (const PaError err = Pa_CloseStream(stream); err != paNoError) {
        debug_console(std::string("Closing the microphone failed: ") + Pa_GetErrorText(err));
    }
}

void AudioSession::start_recording() {
    if (_is_recording.load()) {
        return;
    }
    if (_stream == nullptr) {
        if (_show_audio_error_dialog) {
            _show_audio_error_dialog();
        }
        return;
    }
    _cancel_requested.store(false);
    _start_time = _wall_clock_seconds();
    _play_hotkey_sound(_sound_start);
    // The previous list, if no worker holds it, is freed here rather than
    // under the lock.
    auto previous = _replace_frames(_new_frame_list());
    previous.reset();
    _is_recording.store(true);
    if (_view != nullptr) {
        _view->set_recording_look();
    }
    try {
        _max_rec_timer.arm(_options.max_recording,
                           [this, alive = std::weak_ptr<AudioSession*>(_alive)] {
                               _dispatcher.post([alive] {
                                   if (auto self = alive.lock()) {
                                       (*self)->stop_recording();
                                   }
                               });
                           });
    } catch (const std::exception& e) {
        _log(std::string("Could not arm the recording limit: ") + e.what());
    }
}

void AudioSession::stop_recording() {
    if (!_is_recording.load()) {
        return;
    }
    _max_rec_timer.cancel();
    std::string mode = _settings.get_string("mode_type", "clean");
    _target_context = "general";
    if ((mode == "clean" || mode == "translate") && _detect_app_context) {
        try {
            _target_context = _detect_app_context();
        } catch (const std::exception& e) {
            _log(std::string("App context detection failed: ") + e.what());
        }
    }
    _is_recording.store(false);
    if (_view != nullptr) {
        _view->set_thinking_look();
    }
    _play_hotkey_sound(_sound_stop);

    std::shared_ptr<FrameList> frames;
    {
        std::lock_guard lock(_frames_mutex);
        frames = _audio_frames;
    }
    _start_worker(std::move(frames), std::move(mode), _target_context);
}

void AudioSession::_start_worker(std::shared_ptr<FrameList> frames, std::string mode,
                                 std::string context) {
    if (!_process_audio_rest) {
        debug_console("_process_audio_rest: not built yet");
        return;
    }
    try {
        // The worker gets everything by value: it may outlive this object.
        std::thread([frames = std::move(frames), process = _process_audio_rest, rate = _sample_rate,
                     mode = std::move(mode), context = std::move(context)]() mutable {
            try {
                Recording recording;
                {
                    std::lock_guard lock(frames->mutex);
                    recording.frames = frames->blocks;
                }
                frames.reset();
                recording.sample_rate = rate;
                recording.mode = std::move(mode);
                recording.target_context = std::move(context);
                process(std::move(recording));
            } catch (const std::exception& e) {
                _log(std::string("Dictation worker failed: ") + e.what());
            } catch (...) {
                _log("Dictation worker failed: unknown error");
            }
        }).detach();
    } catch (const std::system_error& e) {
        _log(std::string("Could not start the dictation worker: ") + e.what());
    }
}

bool AudioSession::cancel_recording() {
    _cancel_requested.store(true);
    _max_rec_timer.cancel();
    if (!_is_recording.load()) {
        return false;
    }
    _is_recording.store(false);
    auto discarded = _replace_frames(std::make_shared<FrameList>());
    discarded.reset();
    _play_hotkey_sound(_sound_stop);
    return true;
}

bool AudioSession::_check_mic_permission() {
    return !_platform.microphone_access_denied();
}

void AudioSession::_play_hotkey_sound(const Clip& clip) {
    if (!_settings.get_bool("hotkey_sound_enabled", true)) {
        return;
    }
    try {
        if (!_pa) {
            throw std::runtime_error("the audio system is not initialised");
        }
        _chimes.play(clip);
    } catch (const std::exception& e) {
        _log(std::string("Hotkey sound playback failed: ") + e.what());
    }
}

}  // namespace tavaro::audio
