/*
 * Turns an e-mail address into the single form used for comparison, or throws
 * std::invalid_argument. The text is decoded to code points, trimmed, screened for forbidden
 * characters, encoded again and folded, then screened a second time because folding can bring in
 * new characters. Nothing here checks the address's shape, such as the presence of an @.
 */
#include "server/email_address.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <vector>

#include "server/stored_text.h"

namespace tavaro::server {

namespace {

constexpr std::size_t kMaxEmailBytes = 254;

// Tab to carriage return and U+0085 are control characters to Unicode, and U+2028 and U+2029 have
// categories of their own, so the space-separator category alone would miss them.
bool is_space(utf8proc_int32_t c) {
    const auto cat = utf8proc_category(c);
    return cat == UTF8PROC_CATEGORY_ZS || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0x2028 ||
           c == 0x2029;
}

bool hides_or_reorders(utf8proc_int32_t c) {
    switch (utf8proc_category(c)) {
        case UTF8PROC_CATEGORY_CC:
        case UTF8PROC_CATEGORY_CF:
        case UTF8PROC_CATEGORY_CS:
        case UTF8PROC_CATEGORY_CO:
        // Unassigned code points are refused too, so the answer for a very new character depends
        // on the Unicode data in utf8proc.
        case UTF8PROC_CATEGORY_CN:
        case UTF8PROC_CATEGORY_ZL:
        case UTF8PROC_CATEGORY_ZP:
        case UTF8PROC_CATEGORY_ZS:
            return true;
        default:
            return false;
    }
}

std::vector<utf8proc_int32_t> code_points(const std::string& text) {
    std::vector<utf8proc_int32_t> out;
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    auto left = static_cast<utf8proc_ssize_t>(text.size());
    while (left > 0) {
        utf8proc_int32_t c = 0;
        const utf8proc_ssize_t n = utf8proc_iterate(p, left, &c);
        // A negative result is a decoding error; stopping at zero as well guarantees that the loop
        // advances.
        if (n <= 0) {
            throw std::invalid_argument("not valid UTF-8");
        }
        out.push_back(c);
        p += n;
        left -= n;
    }
    return out;
}

std::string folded(const std::string& text) {
    utf8proc_uint8_t* out = nullptr;
    const utf8proc_ssize_t n =
        utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                     static_cast<utf8proc_ssize_t>(text.size()), &out,
                     static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPAT |
                                                    UTF8PROC_COMPOSE | UTF8PROC_CASEFOLD));
    if (n < 0) {
        throw std::invalid_argument(utf8proc_errmsg(n));
    }
    // utf8proc_map allocates the result with malloc, so it must go back through free, even if
    // building the string throws.
    const std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(out, &std::free);
    return {reinterpret_cast<const char*>(out), static_cast<std::size_t>(n)};
}

}  // namespace

std::string canonical_email(const std::string& email) {
    if (!unstorable_reason(email).empty()) {
        throw std::invalid_argument("not valid UTF-8 text");
    }
    const auto points = code_points(email);
    const auto first = std::find_if_not(points.begin(), points.end(), is_space);
    // base() gives the position after the last non-space: for " a@b " first is 1 and last is 4.
    // Stopping the backward search at first leaves an empty range when everything is spaces.
    const auto last =
        std::find_if_not(points.rbegin(), std::make_reverse_iterator(first), is_space).base();
    if (std::any_of(first, last, hides_or_reorders)) {
        throw std::invalid_argument("holds a space, control or format character");
    }
    std::string trimmed;
    for (auto it = first; it != last; ++it) {
        // One code point takes at most four bytes in UTF-8.
        utf8proc_uint8_t buf[4];
        trimmed.append(reinterpret_cast<const char*>(buf),
                       static_cast<std::size_t>(utf8proc_encode_char(*it, buf)));
    }
    std::string e = folded(trimmed);
    // Compatibility forms can unfold into what was refused above: a no-break
    // space inside becomes a plain one.
    const auto after = code_points(e);
    if (std::any_of(after.begin(), after.end(), hides_or_reorders)) {
        throw std::invalid_argument("holds a space, control or format character");
    }
    // Measured after folding, which can lengthen text: "½" is two bytes, but its unfolded form
    // "1⁄2" is five.
    if (e.size() > kMaxEmailBytes) {
        throw std::invalid_argument("longer than 254 bytes");
    }
    return e;
}

}  // namespace tavaro::server
