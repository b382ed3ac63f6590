/*
 * Ties PortAudio's initialise and terminate calls to an object's lifetime and turns negative
 * result codes into exceptions that carry PortAudio's error text.
 */
#include "audio/portaudio_library.h"

#include <portaudio.h>

#include "core/diagnostic_log.h"
#include "platform/audio_backend_noise.h"

namespace tavaro::audio {
namespace {

std::string describe(const std::string& what_failed, int code) {
    std::string text = what_failed + " failed: " + Pa_GetErrorText(code);
    // For this code the general text says little, so the host API's own message is added in
    // brackets when there is one.
    if (code == paUnanticipatedHostError) {
        if (const PaHostErrorInfo* host = Pa_GetLastHostErrorInfo();
            host != nullptr && host->errorText != nullptr && *host->errorText != '\0') {
            text += std::string(" (") + host->errorText + ")";
        }
    }
    return text;
}

}  // namespace

PortAudioError::PortAudioError(const std::string& what_failed, int code)
    : std::runtime_error(describe(what_failed, code)), code_(code) {}

void check_pa(int result, const char* what) {
    if (result < 0) {
        throw PortAudioError(what, result);
    }
}

PortAudioLibrary::PortAudioLibrary() {
    platform::silence_audio_backend_noise();
    PaError result = paNoError;
    {
        const platform::QuietStandardError quiet;
        result = Pa_Initialize();
    }
    // Checked after the block, so the quiet guard is gone before anything is thrown. A throw here
    // also means the destructor does not run, so Pa_Terminate is not called for a failed start.
    check_pa(result, "Pa_Initialize");
}

PortAudioLibrary::~PortAudioLibrary() {
    if (const PaError err = Pa_Terminate(); err != paNoError) {
        debug_console(std::string("Pa_Terminate failed: ") + Pa_GetErrorText(err));
    }
}

}  // namespace tavaro::audio
