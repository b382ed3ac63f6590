#include <algorithm>
#include <thread>

#include "server/whisper/speech_recognizer.h"

namespace tavaro::whisper {

bool cpu_supported() {
#if defined(__x86_64__) || defined(__i386__)
    // ggml is built for Haswell-level CPUs without a run-time check: on an
    // older CPU its first matrix product would die on an illegal
    // instruction.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("fma") != 0 &&
           __builtin_cpu_supports("f16c") != 0;
#else
    return false;
#endif
}

int default_threads() {
    // Past about eight threads the decoder's small matrices stop getting
    // faster, and the server runs several decodes side by side.
    const unsigned cores = std::max(1U, std::thread::hardware_concurrency());
    return static_cast<int>(std::min(cores, 8U));
}

}  // namespace tavaro::whisper
