#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavaro::pipeline {

// One block of mono samples, full scale -1.0 to 1.0, as the microphone
// delivered it.
using Block = std::vector<float>;
// The microphone's blocks in arrival order.
using AudioFrames = std::vector<Block>;

// One finished recording as the audio session hands it to the dictation
// worker: its own copy of the frames, so a new recording cannot change what
// this run works on, and the app context of the application focused at the
// stop.
struct Recording {
    AudioFrames frames;
    int sample_rate = 16000;
    std::string target_context = "general";
    // A run again from the history: the entry it replaces and the output
    // mode it was dictated in. 0 and empty for a new recording.
    std::int64_t history_id = 0;
    std::string output_mode;
};

}  // namespace tavaro::pipeline
