#pragma once

#include <filesystem>
#include <span>
#include <vector>

namespace tavaro::history {

// The rate every saved recording is stored at: what the speech services
// take, and a quarter of the size of the capture's float samples.
inline constexpr int kSavedAudioRate = 16000;

// Writes `samples` (mono, full scale -1.0 to 1.0, at `sample_rate`) as a
// 16 kHz mono 16-bit PCM WAV, resampled when the capture ran at another
// rate, into a temporary file that then replaces `path`. The file is the
// user's alone. Throws std::runtime_error on failure.
void write_saved_audio(const std::filesystem::path& path, std::span<const float> samples,
                       int sample_rate);

// Reads a file written by write_saved_audio back as float samples at
// kSavedAudioRate. Throws std::runtime_error when it is missing or not such
// a file.
std::vector<float> read_saved_audio(const std::filesystem::path& path);

}  // namespace tavaro::history
