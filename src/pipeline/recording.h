#pragma once

#include <string>
#include <vector>

namespace tavaro::pipeline {

// The microphone's blocks of mono float samples (full scale ±1.0), in
// arrival order.
using AudioFrames = std::vector<std::vector<float>>;

// One finished recording as the worker receives it: its own copy of the
// frames, so a new recording cannot change what this run works on.
struct Recording {
    AudioFrames frames;
    int sample_rate = 16000;
    std::string target_context = "general";
};

}  // namespace tavaro::pipeline
