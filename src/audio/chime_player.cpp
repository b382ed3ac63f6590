#include "audio/chime_player.h"

#include <portaudio.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "audio/portaudio_library.h"
#include "core/diagnostic_log.h"
#include "platform/audio_backend_noise.h"

namespace tavaro::audio {

// One chime's stream and its read position, which only the audio thread moves
// once the stream runs.
struct ChimePlayer::Playback {
    PaStream* stream = nullptr;
    const float* samples = nullptr;
    std::size_t size = 0;
    std::size_t pos = 0;

    static int callback(const void* /*input*/, void* output, unsigned long frames,
                        const PaStreamCallbackTimeInfo* /*time_info*/,
                        PaStreamCallbackFlags /*status*/, void* user_data) {
        auto* self = static_cast<Playback*>(user_data);
        auto* out = static_cast<float*>(output);
        const std::size_t n = std::min<std::size_t>(frames, self->size - self->pos);
        std::memcpy(out, self->samples + self->pos, n * sizeof(float));
        std::fill(out + n, out + frames, 0.0F);
        self->pos += n;
        return self->pos >= self->size ? paComplete : paContinue;
    }
};

ChimePlayer::ChimePlayer() = default;

ChimePlayer::~ChimePlayer() {
    close();
}

void ChimePlayer::play(const Clip& clip) {
    // Cutting the previous chime off is simpler than mixing, and it can only
    // happen on a push-to-talk tap shorter than a chime.
    close();
    if (clip.empty()) {
        return;
    }
    const PaDeviceIndex device = Pa_GetDefaultOutputDevice();
    if (device == paNoDevice) {
        throw std::runtime_error("no default output device");
    }
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    PaStreamParameters out{};
    out.device = device;
    out.channelCount = 1;
    out.sampleFormat = paFloat32;
    out.suggestedLatency = info != nullptr ? info->defaultLowOutputLatency : 0.05;

    auto playback = std::make_unique<Playback>();
    playback->samples = clip.data();
    playback->size = clip.size();
    PaError opened = paNoError;
    PaError started = paNoError;
    {
        const platform::QuietStandardError quiet;
        opened = Pa_OpenStream(&playback->stream, nullptr, &out, kChimeSampleRate,
                               paFramesPerBufferUnspecified, paNoFlag, &Playback::callback,
                               playback.get());
        if (opened == paNoError) {
            started = Pa_StartStream(playback->stream);
        }
    }
    check_pa(opened, "Opening the output device");
    if (const PaError err = started; err != paNoError) {
        Pa_CloseStream(playback->stream);
        throw PortAudioError("Starting the output stream", err);
    }
    current_ = std::move(playback);
}

void ChimePlayer::close() noexcept {
    if (!current_) {
        return;
    }
    // A finished chime's stream is inactive but not stopped; aborting it is
    // harmless, and closing frees the device.
    const PaError abort_err = Pa_AbortStream(current_->stream);
    if (abort_err != paNoError && abort_err != paStreamIsStopped) {
        debug_console(std::string("Stopping a chime failed: ") + Pa_GetErrorText(abort_err));
    }
    if (const PaError err = Pa_CloseStream(current_->stream); err != paNoError) {
        debug_console(std::string("Closing a chime's stream failed: ") + Pa_GetErrorText(err));
    }
    current_.reset();
}

}  // namespace tavaro::audio
