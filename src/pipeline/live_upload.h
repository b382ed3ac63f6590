#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "net/proxy_server.h"
#include "pipeline/recording.h"
#include "pipeline/silence_cutter.h"
#include "pipeline/speech_to_text.h"

namespace tavaro {
class SettingsStore;
class WorkerPool;
}  // namespace tavaro

namespace tavaro::pipeline {

struct LiveUploadOptions {
    SilenceCutter::Options cuts;
    // How often the recording is looked at for new blocks.
    std::chrono::milliseconds poll{20};
    // Where chunks are sent while the user speaks; must outlive their
    // requests. None: every chunk is sent by finish().
    WorkerPool* senders = nullptr;
};

// The speech pass of a recording, begun while the user still speaks: a
// thread of its own reads the blocks as they are kept, cuts a chunk at each
// pause (SilenceCutter) and sends it at once, with the same request, 401
// renewal and filters as SpeechToText and at most kMaxParallelChunks
// requests in flight. After the stop only the rest of the recording is left
// to send.
//
// The quiet gate of the pipeline judges the whole recording, so chunks too
// quiet to pass it on their own are held back until a louder one is cut (the
// recording will pass then) or until finish(): a recording that turns out
// too quiet has sent nothing.
//
// Destroying it (a cancelled recording, or one the pipeline drops) abandons
// it at once: chunks not yet sent are never sent, and the answers of those in
// flight are thrown away when they arrive. The proxy and the token source
// must outlive those requests, as they do the pipeline's own.
class LiveUpload final {
  public:
    enum class Pass {
        english,    // "/stt-en", the first pass of Transform and Transcribe
        translate,  // "/stt" in translate mode
    };

    LiveUpload(const net::ProxyServer& proxy, net::TokenSource tokens, BlockReader reader,
               int sample_rate, Pass pass, LiveUploadOptions options = {});
    ~LiveUpload();
    LiveUpload(const LiveUpload&) = delete;
    LiveUpload& operator=(const LiveUpload&) = delete;

    Pass pass() const { return pass_; }
    int sample_rate() const { return sample_rate_; }

    // Whether finish() can stand in for the speech pass `pass` of a
    // recording at `sample_rate` (the mode or the device may have changed
    // since the start).
    bool serves(Pass pass, int sample_rate) const {
        return pass == pass_ && sample_rate == sample_rate_;
    }

    // Stops reading, sends what is left of `recording` (the whole recording,
    // whose beginning is what was read so far) in chunks of at most 25 s,
    // waits for every chunk and returns their results in index order. As
    // SpeechToText, a chunk's failure makes it empty and only a chunk whose
    // WAV cannot be built throws (the lowest index), once all are done.
    // Throws std::logic_error when `recording` is shorter than what was read.
    // Call once.
    std::vector<SpeechToText::ChunkResult> finish(std::span<const float> recording);

    // finish() joined as the speech passes join their chunks.
    SpeechToText::Transcript finish_english(std::span<const float> recording);
    std::string finish_translation(std::span<const float> recording);

    // The chunk requests that failed so far (as SpeechToText::failures()),
    // and whether a token could not be had for one: the session has lapsed.
    std::vector<SpeechToText::Failure> failures() const;
    bool session_lapsed() const;

    // Chunks cut so far, and those of them handed to a request.
    std::size_t chunks_cut() const;
    std::size_t chunks_sent() const;

  private:
    struct State;

    void watch();
    void take_blocks(AudioFrames& blocks);

    Pass pass_;
    int sample_rate_;
    BlockReader reader_;
    LiveUploadOptions options_;
    std::shared_ptr<State> state_;

    // Only the watching thread touches these until finish() has joined it.
    SilenceCutter cutter_;
    std::size_t blocks_read_ = 0;
    std::vector<float> pending_;  // samples of the chunk under way
    std::size_t pending_start_ = 0;

    std::thread watcher_;
};

// The application's RecordingListener: starts a LiveUpload for each
// recording, for the output mode chosen at the press, unless the developer
// setting incremental_upload is off.
class LiveUploadStarter final : public RecordingListener {
  public:
    LiveUploadStarter(const net::ProxyServer& proxy, net::TokenSource tokens,
                      const SettingsStore& settings, LiveUploadOptions options = {});
    ~LiveUploadStarter() override;
    LiveUploadStarter(const LiveUploadStarter&) = delete;
    LiveUploadStarter& operator=(const LiveUploadStarter&) = delete;

    std::shared_ptr<LiveUpload> recording_started(BlockReader reader, int sample_rate) override;

  private:
    const net::ProxyServer& proxy_;
    net::TokenSource tokens_;
    const SettingsStore& settings_;
    LiveUploadOptions options_;
    // The chunk senders of every upload started here; joined (after the
    // owner abandoned the proxy's requests) before this object goes.
    std::unique_ptr<WorkerPool> senders_;
};

}  // namespace tavaro::pipeline
