#pragma once

#include <cstddef>
#include <vector>

namespace tavaro::server {

// Where one recording can be split for decoders working side by side: at
// most `parts - 1` positions, each in the middle of a pause of at least
// 300 ms, chosen as near as the pauses allow to equal parts, and leaving no
// part shorter than a second. A recording without such pauses stays whole
// (no positions). Pauses are 10 ms windows well below the loudest window.
std::vector<std::size_t> pause_split_points(const std::vector<float>& samples, int sample_rate,
                                            std::size_t parts);

}  // namespace tavaro::server
