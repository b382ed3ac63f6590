#pragma once

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "net/proxy_server.h"
#include "pipeline/recording.h"

namespace tavaro::pipeline {

// The speech passes of one dictation run, through the proxy server: the
// recording is cut into 25-second chunks, each chunk goes out as a float WAV
// in its own request, up to three at once, and the kept chunk texts are
// joined in order.
//
// One instance per run: its chunk files carry a tag of their own, so runs
// that overlap never read each other's files.
class SpeechToText final {
  public:
    static constexpr std::size_t kMaxParallelChunks = 3;

    struct Transcript {
        std::string text;
        std::string language;  // as the service reported it; "" when unknown
    };

    struct ChunkResult {
        std::size_t index = 0;
        std::string text;
        std::string language;  // only "/stt-en" reports one
    };

    // `audio_tmp` is the data directory's "input.wav"; chunk files are named
    // after it and live beside it.
    SpeechToText(const net::ProxyServer& proxy, net::TokenSource tokens,
                 std::filesystem::path audio_tmp);

    // Failed chunks count as empty. Throws only when a chunk file cannot be
    // written or read back, once every chunk has finished.
    // A `language` code ("hi") makes the service transcribe in that language
    // instead of detecting one.
    Transcript transcribe_english(const AudioFrames& audio_frames, int sample_rate);
    Transcript transcribe_english(std::span<const float> recording, int sample_rate,
                                  std::string_view language = {});
    std::string transcribe_indic(const AudioFrames& audio_frames, int sample_rate,
                                 std::string_view mode, std::string_view language_code);
    std::string transcribe_indic(std::span<const float> recording, int sample_rate,
                                 std::string_view mode, std::string_view language_code);
    std::string translate_to_english(std::span<const float> recording, int sample_rate);

    // The chunk workers; each is safe to run on a pool thread.
    ChunkResult transcribe_english_chunk(std::size_t index, std::span<const float> chunk,
                                         int sample_rate, std::string_view forced_language = {});
    ChunkResult do_chunk(std::size_t index, std::span<const float> chunk, int sample_rate,
                         std::string_view mode, std::string_view language_code);
    ChunkResult transcribe_indic_chunk(std::size_t index, std::span<const float> chunk,
                                       int sample_rate);

    // A chunk request that failed (and so counted as empty).
    struct Failure {
        std::string description;
        long status = 0;  // the HTTP status when the server answered with one
    };
    // Every chunk failure of this instance's passes so far, in no set order.
    std::vector<Failure> failures() const;

    // The temporary file of chunk `index`: "input_chunk<index>_<run>.wav",
    // or "input_chunk<index>sarvam_<run>.wav" for the second pass.
    std::filesystem::path chunk_path(std::size_t index, bool indic) const;

  private:
    // The chunk as the bytes of a float WAV, by way of its temporary file.
    std::string chunk_wav_bytes(std::size_t index, std::span<const float> chunk, int sample_rate,
                                bool indic) const;
    // Sends one chunk, with the 401 renewal, and returns the JSON answer.
    // Throws on any failure of the request or its answer.
    nlohmann::json send_chunk(const net::ProxyEndpoint& endpoint, std::string wav_bytes,
                              std::vector<net::FormPart> fields, std::string_view on_401);

    void note_failure(const std::exception& e);

    const net::ProxyServer& proxy_;
    net::TokenSource tokens_;
    std::filesystem::path audio_tmp_;
    std::string run_tag_;
    mutable std::mutex failures_mutex_;
    std::vector<Failure> failures_;
};

}  // namespace tavaro::pipeline
