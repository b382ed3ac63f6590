#include "server/whisper/repetition_guard.h"

#include <algorithm>
#include <iterator>

namespace tavaro::whisper {
namespace {

// Repetition guard. Whisper falls into loops of two kinds: a short n-gram
// (up to kMaxShortLoop tokens) repeated without end, caught as soon as it
// covers kMinLoopTokens tokens and kMinLoopRepeats copies; and a phrase
// repeated until the token limit, caught only once the window hits that
// limit, so that speech which really repeats a sentence is kept.
constexpr size_t kMaxShortLoop = 8;
constexpr size_t kMaxLongLoop = 64;
constexpr size_t kMinLoopRepeats = 4;
constexpr size_t kMinLongLoopRepeats = 3;
constexpr size_t kMinLoopTokens = 16;

}  // namespace

size_t loop_excess(const std::vector<int>& tokens, bool at_limit) {
    const size_t n = tokens.size();
    const size_t longest = at_limit ? kMaxLongLoop : kMaxShortLoop;
    for (size_t p = 1; p <= longest && 2 * p <= n; ++p) {
        size_t repeats = 1;
        while ((repeats + 1) * p <= n &&
               std::equal(tokens.end() - static_cast<std::ptrdiff_t>(p), tokens.end(),
                          tokens.end() - static_cast<std::ptrdiff_t>((repeats + 1) * p))) {
            ++repeats;
        }
        const bool short_loop =
            p <= kMaxShortLoop && repeats >= kMinLoopRepeats && repeats * p >= kMinLoopTokens;
        const bool long_loop = at_limit && repeats >= kMinLongLoopRepeats;
        if (short_loop || long_loop) {
            return (repeats - 1) * p;
        }
    }
    return 0;
}

}  // namespace tavaro::whisper
