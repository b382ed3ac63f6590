#pragma once

#include <cstddef>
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
// (built in memory) in its own request, up to three at once, and the kept
// chunk texts are joined in order.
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

    SpeechToText(const net::ProxyServer& proxy, net::TokenSource tokens);

    // Failed chunks count as empty. Throws only when a chunk's WAV cannot be
    // built (no memory, a rate the WAV writer refuses), once every chunk has
    // finished.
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

  private:
    static std::string chunk_wav_bytes(std::span<const float> chunk, int sample_rate);
    // Sends one chunk, with the 401 renewal, and returns the JSON answer.
    // Throws on any failure of the request or its answer.
    nlohmann::json send_chunk(const net::ProxyEndpoint& endpoint, std::string wav_bytes,
                              std::vector<net::FormPart> fields, std::string_view on_401);

    void note_failure(const std::exception& e);

    const net::ProxyServer& proxy_;
    net::TokenSource tokens_;
    mutable std::mutex failures_mutex_;
    std::vector<Failure> failures_;
};

}  // namespace tavaro::pipeline
