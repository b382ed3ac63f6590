#include "account/auth_errors.h"

#include <nlohmann/json.hpp>

#include "net/http_client.h"
#include "textfix/control_chars.h"

namespace tavaro::account {
namespace {

bool is_continuation(unsigned char c) {
    return (c & 0xC0U) == 0x80U;
}

// The scheme, host and port of an address, which is all a user needs to
// check a setting; the path of the auth service adds nothing.
std::string origin(std::string_view url) {
    const auto scheme_end = url.find("://");
    const auto host_from = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
    const auto host_end = url.find_first_of("/?#", host_from);
    return std::string(url.substr(0, host_end));
}

}  // namespace

std::string auth_refusal_text(const net::HttpResponse& response) {
    const nlohmann::json body =
        nlohmann::json::parse(response.body, nullptr, /*allow_exceptions=*/false);
    if (body.is_object()) {
        for (const char* field : {"msg", "error_description", "error"}) {
            const auto it = body.find(field);
            if (it != body.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
                // Shown in a window: nothing in it may hide or reorder text.
                return textfix::strip_controls(it->get_ref<const std::string&>());
            }
        }
    }
    return "The server refused the request (status " + std::to_string(response.status) + ")";
}

std::string auth_transport_text(const net::HttpError& error, std::string_view auth_url) {
    switch (error.kind()) {
        case net::HttpError::Kind::network:
        case net::HttpError::Kind::timeout:
            return "Can't reach the server at " + origin(auth_url);
        case net::HttpError::Kind::bad_body:
        case net::HttpError::Kind::too_large:
            return "The server at " + origin(auth_url) + " gave an answer that could not be read";
        case net::HttpError::Kind::status:
        case net::HttpError::Kind::bad_request:
            break;
    }
    return error.what();
}

std::string cut_at_word_boundary(std::string_view text, std::size_t max_chars) {
    // Byte offset after each of the first max_chars + 1 characters.
    std::size_t chars = 0;
    std::size_t end = 0;
    while (end < text.size() && chars < max_chars) {
        ++end;
        while (end < text.size() && is_continuation(static_cast<unsigned char>(text[end]))) {
            ++end;
        }
        ++chars;
    }
    if (end >= text.size()) {
        return std::string(text);
    }
    // One character goes to the ellipsis.
    std::size_t cut = end;
    do {
        --cut;
    } while (cut > 0 && is_continuation(static_cast<unsigned char>(text[cut])));
    // The byte at cut is searched too, so a word that ends exactly there is kept whole. "hello big
    // world" with a limit of 8 has end 8 and cut 7; the last space up to there is at 5, which
    // gives "hello…".
    std::size_t space = text.substr(0, cut + 1).find_last_of(' ');
    if (space != std::string_view::npos && space > 0) {
        while (space > 0 && text[space - 1] == ' ') {
            --space;
        }
        cut = space;
    }
    if (cut == 0) {
        cut = end;
    }
    return std::string(text.substr(0, cut)) + "\u2026";
}

}  // namespace tavaro::account
