#pragma once

#include <cstddef>
#include <string_view>

namespace tavaro::server {

// The end of a request's head in what has arrived of it (past its blank
// line), or 0 while the head is still incomplete.
std::size_t head_end(std::string_view received);

// Why a complete head must be refused before any parser sees it: 431 when it
// is longer than `max_bytes`, 400 when its framing could be read two ways
// (whitespace between a field name and its colon, a folded line, or
// Content-Length fields that disagree), else 0. A proxy in front and this
// server must never see two different requests in the same bytes.
int head_refusal(std::string_view head, std::size_t max_bytes);

}  // namespace tavaro::server
