#pragma once

#include <string>
#include <string_view>

#include "textfix/utf8.h"

namespace tavaro::textfix {

// Runs one text step on the input made valid UTF-8. A text step never fails:
// should the step itself fail (out of memory, a match limit hit), the text
// goes on unchanged.
template <class Step>
std::string run_text_step(std::string_view text, Step&& step) noexcept {
    try {
        std::string valid = to_valid_utf8(text);
        try {
            return step(std::string_view(valid));
        } catch (...) {
            return valid;
        }
    } catch (...) {
        return {};
    }
}

}  // namespace tavaro::textfix
