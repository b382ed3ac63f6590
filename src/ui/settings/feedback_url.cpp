/*
 * Builds the feedback page's address. Values pass through form_encode before they are appended, so
 * an "&" or "=" inside one cannot be read as a separator.
 */
#include "ui/settings/feedback_url.h"

namespace tavaro::settings_ui {

std::string form_encode(std::string_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    for (const char ch : value) {
        // Where char is signed, a byte such as 0xC3 is negative, and its shifted value would index
        // before kHex.
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            out += ch;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            // "@" is 0x40: the high half gives "4", the low half "0", hence "%40".
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

std::string feedback_url(std::string_view website_url, std::string_view platform,
                         std::string_view email) {
    std::string url(website_url);
    url += "/feedback.html?platform=";
    url += form_encode(platform);
    if (!email.empty()) {
        url += "&email=";
        url += form_encode(email);
    }
    return url;
}

}  // namespace tavaro::settings_ui
