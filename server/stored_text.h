#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavaro::server {

// Text from clients as both databases keep it alike: PostgreSQL refuses
// invalid UTF-8 and cuts at a NUL, SQLite keeps both, so whatever is stored
// is checked or repaired at the edge, before either sees it.

// Why `text` cannot be stored as it is ("contains a NUL character", "is not
// valid UTF-8"); empty when it can.
std::string unstorable_reason(std::string_view text);

// `text` with each invalid UTF-8 sequence replaced by U+FFFD and NULs
// dropped: what a form shows again after refusing it.
std::string repaired_text(std::string_view text);

// At most `max_bytes` of valid UTF-8 `text`, never ending inside a character.
std::string cut_at_character(std::string_view text, std::size_t max_bytes);

}  // namespace tavaro::server
