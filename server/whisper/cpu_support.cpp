#include <algorithm>
#include <thread>

#include "server/whisper/speech_recognizer.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace tavaro::whisper {

bool cpu_supported() {
#if defined(__x86_64__) || defined(__i386__)
    // ggml is built for Haswell-level CPUs without a run-time check: on an
    // older CPU its first matrix product would die on an illegal
    // instruction. AVX also needs the system to save the YMM registers.
    unsigned a = 0;
    unsigned b = 0;
    unsigned c = 0;
    unsigned d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) {
        return false;
    }
    const bool fma = (c & (1U << 12)) != 0;
    const bool osxsave = (c & (1U << 27)) != 0;
    const bool avx = (c & (1U << 28)) != 0;
    const bool f16c = (c & (1U << 29)) != 0;
    if (!fma || !osxsave || !avx || !f16c) {
        return false;
    }
    unsigned xcr0_low = 0;
    unsigned xcr0_high = 0;
    __asm__ volatile("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
    if ((xcr0_low & 0x6U) != 0x6U) {
        return false;
    }
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) {
        return false;
    }
    return (b & (1U << 5)) != 0;  // AVX2
#else
    return false;
#endif
}

int default_threads() {
    // ggml's threads spin at every barrier, so threads beyond the free cores
    // cost far more than they bring: on this project's 15-core build
    // machine, busy with other work, whisper-base's encoder took 0.84 s on 4
    // threads, 1.5 s on 8 and 3.3 s on 15. Four keeps most of the speed of
    // an idle machine and leaves room for decodes side by side.
    const unsigned cores = std::max(1U, std::thread::hardware_concurrency());
    return static_cast<int>(std::min(cores, 4U));
}

}  // namespace tavaro::whisper
