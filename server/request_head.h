#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// What the connection gate reads of a head that head_refusal let through,
// before the HTTP library parses it.
struct RequestHead {
    std::string method;
    std::string path;  // without the query
    std::vector<std::pair<std::string, std::string>> fields;
    // Unset when absent or not a plain number.
    std::optional<std::size_t> content_length;

    // The value of the first field named `name` (any case); nullopt without one.
    std::optional<std::string_view> field(std::string_view name) const;
};
RequestHead parse_head(std::string_view head);

}  // namespace tavaro::server
