/*
 * Frames an HTTP request head, checks it and splits it up. Calls go in order: head_end finds where
 * the head stops in the received bytes, head_refusal judges that slice, and parse_head copies
 * method, path and fields out of it. The first two only look at the caller's bytes, while a
 * RequestHead owns its strings. parse_head skips lines it cannot split instead of reporting them,
 * so it depends on head_refusal having run first.
 */
#include "server/request_head.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>

namespace tavaro::server {

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trimmed(std::string_view v) {
    while (!v.empty() && is_blank(v.front())) {
        v.remove_prefix(1);
    }
    // Lines are cut at '\n', so a CRLF line still ends in '\r', which must go with the trailing
    // blanks.
    while (!v.empty() && (is_blank(v.back()) || v.back() == '\r')) {
        v.remove_suffix(1);
    }
    return v;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // tolower is undefined for negative values, which a plain char above 0x7f may have;
               // hence the casts.
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

std::size_t head_end(std::string_view received) {
    const std::size_t crlf = received.find("\r\n\r\n");
    const std::size_t lf = received.find("\n\n");
    // npos is the largest size_t, so min picks whichever blank line comes first: "\r\n\r\n" at 20
    // gives 24, even if "\n\n" follows at 50.
    const std::size_t first = std::min(crlf == std::string_view::npos ? crlf : crlf + 4,
                                       lf == std::string_view::npos ? lf : lf + 2);
    return first == std::string_view::npos ? 0 : first;
}

int head_refusal(std::string_view head, std::size_t max_bytes) {
    if (head.size() > max_bytes) {
        return 431;
    }
    std::optional<std::string_view> length;
    // The request line first; then one field per line up to the blank one.
    std::size_t pos = head.find('\n');
    while (pos != std::string_view::npos && pos + 1 < head.size()) {
        const std::size_t start = pos + 1;
        pos = head.find('\n', start);
        const std::string_view line = head.substr(
            start, pos == std::string_view::npos ? std::string_view::npos : pos - start);
        if (line.empty() || line == "\r") {
            break;
        }
        if (is_blank(line.front())) {
            return 400;
        }
        const std::size_t colon = line.find(':');
        // The test for colon == 0 must precede line[colon - 1], which would otherwise index before
        // the line.
        if (colon == std::string_view::npos || colon == 0 || is_blank(line[colon - 1])) {
            return 400;
        }
        if (!equals_ignoring_case(line.substr(0, colon), "content-length")) {
            continue;
        }
        // A list ("2, 40") is as ambiguous as two fields.
        std::string_view value = trimmed(line.substr(colon + 1));
        while (!value.empty()) {
            const std::size_t comma = value.find(',');
            const std::string_view one = trimmed(value.substr(0, comma));
            // Values are compared as text: "5, 5" passes, while "2, 40" and "5, 05" are refused.
            if (length && *length != one) {
                return 400;
            }
            length = one;
            value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
        }
    }
    return 0;
}

std::optional<std::string_view> RequestHead::field(std::string_view name) const {
    for (const auto& [n, v] : fields) {
        if (equals_ignoring_case(n, name)) {
            // The view points into this object's fields, so it lasts only while they are
            // unchanged.
            return std::string_view(v);
        }
    }
    return std::nullopt;
}

RequestHead parse_head(std::string_view head) {
    RequestHead h;
    std::size_t pos = head.find('\n');
    const std::string_view request_line = trimmed(head.substr(0, pos));
    const std::size_t space = request_line.find(' ');
    // Without a space, the whole line becomes the method and the path stays empty.
    h.method = std::string(request_line.substr(0, space));
    if (space != std::string_view::npos) {
        const std::string_view target = request_line.substr(space + 1);
        // "/a?x=1 HTTP/1.1" gives "/a".
        h.path = std::string(target.substr(0, target.find_first_of(" ?")));
    }
    while (pos != std::string_view::npos && pos + 1 < head.size()) {
        const std::size_t start = pos + 1;
        pos = head.find('\n', start);
        const std::string_view line = head.substr(
            start, pos == std::string_view::npos ? std::string_view::npos : pos - start);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        h.fields.emplace_back(std::string(line.substr(0, colon)),
                              std::string(trimmed(line.substr(colon + 1))));
    }
    if (const auto length = h.field("content-length")) {
        std::size_t n = 0;
        const auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), n);
        // The number must fill the whole value: "12x" stops early and an overflow sets ec, so both
        // leave the length unset.
        if (ec == std::errc() && end == length->data() + length->size() && !length->empty()) {
            h.content_length = n;
        }
    }
    return h;
}

}  // namespace tavaro::server
