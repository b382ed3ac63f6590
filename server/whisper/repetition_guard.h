#pragma once

#include <cstddef>
#include <vector>

namespace tavaro::whisper {

// Whisper's greedy decoder can fall into a loop; this finds one at the end of
// the tokens decoded so far. Returns how many tokens to drop so that one copy
// of the repeated pattern is left, or 0 when the tail does not loop.
// at_limit: the window has reached its token limit without ending.
size_t loop_excess(const std::vector<int>& tokens, bool at_limit);

}  // namespace tavaro::whisper
