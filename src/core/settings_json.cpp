/*
 * Turns a JSON value into one line of pure ASCII text. The writer recurses through objects and
 * arrays, passes keys and string values through a UTF-8 decoder that escapes what it must, and
 * leaves other scalars to nlohmann. All functions append to a single output string and keep no
 * other state.
 */
#include "core/settings_json.h"

#include <cstdint>
#include <string_view>

namespace tavaro {
namespace {

void append_u16(std::string& out, std::uint32_t unit) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) {
        out += kHex[(unit >> shift) & 0xF];
    }
}

// Decodes one UTF-8 sequence at `s[i]`; an invalid one yields U+FFFD and
// consumes one byte, so damaged text still produces valid JSON.
std::uint32_t next_code_point(std::string_view s, std::size_t& i) {
    // Through unsigned char, since a plain char may be signed and would spoil the comparisons and
    // shifts below.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    int len = 0;
    std::uint32_t cp = 0;
    if (b0 < 0x80) {
        ++i;
        return b0;
    } else if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        cp = b0 & 0x07;
    } else {
        ++i;
        return 0xFFFD;
    }
    // Checked before any continuation byte is read, so a sequence cut off by the end of the text
    // is not read past it. A trailing E2 82 gives two U+FFFD, one for each byte.
    if (i + static_cast<std::size_t>(len) > s.size()) {
        ++i;
        return 0xFFFD;
    }
    for (int k = 1; k < len; ++k) {
        const unsigned char b = byte(i + static_cast<std::size_t>(k));
        if ((b & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        // Each continuation byte adds six bits: C3 A9 starts as 3, and (3 << 6) | 0x29 gives 0xE9.
        cp = (cp << 6) | (b & 0x3F);
    }
    // The smallest code point that needs each length. It refuses overlong forms such as C0 AF,
    // which decodes to 0x2F but must be written in one byte; surrogates and values above 0x10FFFF
    // are refused with them.
    static constexpr std::uint32_t kMinForLen[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMinForLen[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += static_cast<std::size_t>(len);
    return cp;
}

void write_string(std::string& out, std::string_view s) {
    out += '"';
    // No increment here: next_code_point moves i on by at least one byte, even for damaged input,
    // so the loop ends.
    for (std::size_t i = 0; i < s.size();) {
        const std::uint32_t cp = next_code_point(s, i);
        switch (cp) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                if (cp < 0x20) {
                    append_u16(out, cp);
                } else if (cp < 0x80) {
                    out += static_cast<char>(cp);
                } else if (cp < 0x10000) {
                    append_u16(out, cp);
                } else {
                    const std::uint32_t v = cp - 0x10000;
                    append_u16(out, 0xD800 + (v >> 10));
                    append_u16(out, 0xDC00 + (v & 0x3FF));
                }
        }
    }
    out += '"';
}

// Recurses once per nesting level, so the depth of the value must be bounded by the caller;
// SettingsStore does this for a file with kMaxDepth.
void write(std::string& out, const nlohmann::ordered_json& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::object: {
            out += '{';
            bool first = true;
            for (const auto& [key, member] : v.items()) {
                if (!first) {
                    out += ", ";
                }
                first = false;
                write_string(out, key);
                out += ": ";
                write(out, member);
            }
            out += '}';
            break;
        }
        case nlohmann::json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& item : v) {
                if (!first) {
                    out += ", ";
                }
                first = false;
                write(out, item);
            }
            out += ']';
            break;
        }
        case nlohmann::json::value_t::string:
            write_string(out, v.get_ref<const std::string&>());
            break;
        default:
            // Numbers, booleans and null: nlohmann writes them as JSON does.
            out += v.dump();
            break;
    }
}

}  // namespace

std::string serialize_settings_line(const nlohmann::ordered_json& value) {
    std::string out;
    write(out, value);
    return out;
}

}  // namespace tavaro
