/*
 * Plays chimes from a worker thread that does the work on the PortAudio stream. Callers leave one
 * command in a single slot under the mutex and wake the worker, which takes it, drops the lock and
 * opens, restarts or closes the stream; during playback PortAudio's callback copies the samples
 * out. The slot holds just the latest request, so a newer chime or a close replaces one not yet
 * taken. The worker starts with the first prepare() or play(), and close() waits for it to finish.
 */
#include "audio/chime_player.h"

#include <portaudio.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "audio/portaudio_library.h"
#include "core/diagnostic_log.h"
#include "platform/audio_backend_noise.h"

namespace tavaro::audio {

// The kept output stream and the chime it plays. The read position is only
// reset while the stream is stopped, when the callback cannot run.
struct ChimePlayer::Output {
    PaStream* stream = nullptr;
    // Borrowed from the clip, not copied, so the clip's storage must stay in place while the
    // stream reads it.
    const float* samples = nullptr;
    std::size_t size = 0;
    std::size_t pos = 0;

    static int callback(const void* /*input*/, void* output, unsigned long frames,
                        const PaStreamCallbackTimeInfo* /*time_info*/,
                        PaStreamCallbackFlags /*status*/, void* user_data) {
        auto* self = static_cast<Output*>(user_data);
        auto* out = static_cast<float*>(output);
        // With 4410 samples and 256-frame buffers, 17 buffers are filled whole; the 18th takes the
        // last 58 samples and 198 zeros, then returns paComplete. The zeros are needed because
        // PortAudio plays whatever the buffer holds.
        const std::size_t n = std::min<std::size_t>(frames, self->size - self->pos);
        if (n > 0) {
            std::memcpy(out, self->samples + self->pos, n * sizeof(float));
        }
        std::fill(out + n, out + frames, 0.0F);
        self->pos += n;
        return self->pos >= self->size ? paComplete : paContinue;
    }

    void open() {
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
        PaError opened = paNoError;
        {
            const platform::QuietStandardError quiet;
            opened = Pa_OpenStream(&stream, nullptr, &out, kChimeSampleRate,
                                   paFramesPerBufferUnspecified, paNoFlag, &Output::callback, this);
        }
        check_pa(opened, "Opening the output device");
    }

    void play(const Clip& clip) {
        // A finished chime's stream is inactive but not stopped; aborting it
        // is harmless either way.
        const PaError abort_err = Pa_AbortStream(stream);
        // A stream that was opened but never started reports paStreamIsStopped, so the first chime
        // passes here.
        if (abort_err != paNoError && abort_err != paStreamIsStopped) {
            throw PortAudioError("Stopping the previous chime", abort_err);
        }
        samples = clip.data();
        size = clip.size();
        pos = 0;
        PaError started = paNoError;
        {
            const platform::QuietStandardError quiet;
            started = Pa_StartStream(stream);
        }
        if (started != paNoError) {
            throw PortAudioError("Starting the output stream", started);
        }
    }

    ~Output() {
        if (stream == nullptr) {
            return;
        }
        const PaError abort_err = Pa_AbortStream(stream);
        if (abort_err != paNoError && abort_err != paStreamIsStopped) {
            debug_console(std::string("Stopping a chime failed: ") + Pa_GetErrorText(abort_err));
        }
        if (const PaError err = Pa_CloseStream(stream); err != paNoError) {
            debug_console(std::string("Closing the chimes' stream failed: ") +
                          Pa_GetErrorText(err));
        }
    }
};

ChimePlayer::ChimePlayer(FailureSink on_failure) : on_failure_(std::move(on_failure)) {}

ChimePlayer::~ChimePlayer() {
    close();
    {
        std::lock_guard lock(mutex_);
        // Set after close() has released the stream; run() leaves only once the slot is empty, so
        // a pending command is still carried out.
        quit_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void ChimePlayer::ensure_thread() {
    // Callers hold the mutex, so a new thread waits at the top of run() until the command is in
    // place.
    if (!thread_.joinable()) {
        thread_ = std::thread([this] { run(); });
    }
}

void ChimePlayer::prepare() {
    std::lock_guard lock(mutex_);
    ensure_thread();
    // A waiting play opens the stream itself, and a waiting close must not be overwritten, since
    // its caller sleeps until it is counted.
    if (command_ == Command::none) {
        command_ = Command::prepare;
    }
    changed_.notify_all();
}

void ChimePlayer::play(const Clip& clip) {
    std::lock_guard lock(mutex_);
    ensure_thread();
    // A chime not yet started is replaced by the newer one.
    command_ = Command::play;
    clip_ = &clip;
    changed_.notify_all();
}

void ChimePlayer::close() noexcept {
    std::unique_lock lock(mutex_);
    if (!thread_.joinable()) {
        return;
    }
    command_ = Command::close;
    // The worker counts finished closes: with 2 done, this call waits for the third, so an earlier
    // close cannot satisfy it.
    const std::size_t wanted = closes_done_ + 1;
    changed_.notify_all();
    changed_.wait(lock, [&] { return closes_done_ >= wanted; });
}

void ChimePlayer::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return quit_ || command_ != Command::none; });
        if (quit_ && command_ == Command::none) {
            return;
        }
        const Command command = std::exchange(command_, Command::none);
        const Clip* clip = clip_;
        // Device calls can be slow; with the lock released, play() returns meanwhile and its
        // command is taken on the next round.
        lock.unlock();
        try {
            if (command == Command::close) {
                output_.reset();
            } else {
                if (!output_) {
                    // Kept local until open() succeeds, so a throw leaves output_ empty and a
                    // later command tries again.
                    auto output = std::make_unique<Output>();
                    output->open();
                    output_ = std::move(output);
                }
                if (command == Command::play && clip != nullptr && !clip->empty()) {
                    output_->play(*clip);
                }
            }
        } catch (const std::exception& e) {
            // The device may have gone: the next chime opens it afresh.
            output_.reset();
            if (command == Command::play && on_failure_) {
                on_failure_(e.what());
            }
        }
        lock.lock();
        if (command == Command::close) {
            ++closes_done_;
            changed_.notify_all();
        }
    }
}

}  // namespace tavaro::audio
