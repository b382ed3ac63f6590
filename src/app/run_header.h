#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace tavaro {

// The line that opens each run in streaming.log, so a log sent with a bug
// report says what ran against what: "Tavaro <version> started <date>,
// server <address>, microphone <device>" (or "microphone none").
std::string run_header_line(std::string_view version, std::time_t started, std::string_view server,
                            std::string_view microphone);

}  // namespace tavaro
