#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "textfix/utf8.h"

namespace tavaro::fuzz {

// Every text step hands back valid UTF-8, whatever it was given.
inline void require_valid_utf8(std::string_view out, const char* step) {
    if (!textfix::is_valid_utf8(out)) {
        std::fprintf(stderr, "%s returned invalid UTF-8\n", step);
        std::abort();
    }
}

}  // namespace tavaro::fuzz
