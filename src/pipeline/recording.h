#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/cancel_token.h"

namespace tavaro::pipeline {

// One block of mono samples, full scale -1.0 to 1.0, as the microphone
// delivered it.
using Block = std::vector<float>;
// The microphone's blocks in arrival order.
using AudioFrames = std::vector<Block>;

class LiveUpload;

// One finished recording as the audio session hands it to the dictation
// worker: its own copy of the frames, so a new recording cannot change what
// this run works on, and the app context of the application focused at the
// stop.
struct Recording {
    AudioFrames frames;
    int sample_rate = 16000;
    std::string target_context = "general";
    // A run again from the history: the entry it replaces; 0 for a new
    // recording.
    std::int64_t history_id = 0;
    // The output mode chosen when the recording began (for a run again, the
    // one it was dictated in); empty: the mode set now.
    std::string output_mode;
    // The chunks already on their way while the user spoke; null when
    // nothing was sent early.
    std::shared_ptr<LiveUpload> live;
    // This dictation's own cancel, shared with the pill's control while the
    // recording runs; a run again from the history gets a fresh one.
    CancelToken cancel;
};

// Appends copies of the recording's blocks from index `first` on to `out`
// and returns the number of blocks the recording holds. Any thread.
using BlockReader = std::function<std::size_t(std::size_t first, AudioFrames& out)>;

// Hears of a recording as soon as it starts, so that work on it can begin
// before the stop.
class RecordingListener {
  public:
    virtual ~RecordingListener() = default;
    // UI thread, when blocks start being kept. The result travels with the
    // recording to the pipeline; null when nothing starts early.
    virtual std::shared_ptr<LiveUpload> recording_started(BlockReader reader, int sample_rate) = 0;
};

}  // namespace tavaro::pipeline
