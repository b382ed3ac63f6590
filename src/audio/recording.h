#pragma once

#include <string>
#include <vector>

namespace tavaro::audio {

// One block of mono samples, full scale -1.0 to 1.0, as the microphone
// delivered it.
using Block = std::vector<float>;

// A finished recording as the dictation pipeline receives it on its worker
// thread: its own copy of the blocks, in arrival order.
struct Recording {
    std::vector<Block> frames;
    int sample_rate = 0;
    std::string mode;            // mode_type when the recording stopped
    std::string target_context;  // app context of the focused application at the stop
};

}  // namespace tavaro::audio
