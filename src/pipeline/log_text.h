#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavaro::pipeline {

// The first `max_chars` characters (code points) of UTF-8 text, for log
// lines and telemetry details; a cut never splits a character.
std::string_view first_chars(std::string_view text, std::size_t max_chars) noexcept;

// `value` with `decimals` digits after the point ("0.0590").
std::string fixed_decimals(double value, int decimals);

// The text as a quoted literal: in single quotes, or in double quotes when it
// holds a single quote and no double quote; backslashes, the quote in use and
// control characters escaped, so a log line stays one line.
std::string quoted_literal(std::string_view text);

}  // namespace tavaro::pipeline
