#pragma once

namespace tavaro::audio {

// What init_audio_stream leaves in audio_error, shown by the error dialog.
inline constexpr char kNoMicrophoneError[] =
    "No microphone detected. Please connect a microphone and restart the app.";
inline constexpr char kMicrophoneAccessError[] =
    "Could not access microphone.\n"
    "\n"
    "Please check:\n"
    "1. Microphone is connected and enabled\n"
    "2. Windows Settings > Privacy > Microphone is ON\n"
    "3. No other app is using the microphone\n"
    "4. Audio drivers are up to date";
// The same on a system without a per-application microphone switch.
inline constexpr char kMicrophoneAccessErrorLinux[] =
    "Could not access microphone.\n"
    "\n"
    "Please check:\n"
    "1. Microphone is connected and not muted\n"
    "2. It is the input device chosen in your sound settings\n"
    "3. No other app is using the microphone\n"
    "4. The sound server (PipeWire or PulseAudio) is running";
inline constexpr char kAudioInitErrorPrefix[] = "Audio initialization error: ";

}  // namespace tavaro::audio
