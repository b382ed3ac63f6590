#pragma once

#include <filesystem>
#include <span>
#include <string>

namespace tavaro::pipeline {

// Writes a RIFF WAVE file in IEEE float format (format code 3): one channel,
// 32 bits per sample, at `sample_rate`, holding exactly `samples`. Replaces
// an existing file. Throws std::runtime_error with libsndfile's reason.
void write_float_wav(const std::filesystem::path& path, std::span<const float> samples,
                     int sample_rate);

// The same file as write_float_wav would write, built in memory. Throws
// std::runtime_error with libsndfile's reason (a rate it refuses, say).
std::string float_wav_bytes(std::span<const float> samples, int sample_rate);

// The whole file's bytes. Throws std::runtime_error when it cannot be read.
std::string read_whole_file(const std::filesystem::path& path);

}  // namespace tavaro::pipeline
