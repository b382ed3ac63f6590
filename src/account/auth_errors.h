#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tavaro::net {
struct HttpResponse;
class HttpError;
}  // namespace tavaro::net

namespace tavaro::account {

// A sign-in or sign-up that did not succeed, with a text meant for the user:
// the auth service's own message, or what kept the request from reaching it.
// Never the request's address with its query, a header or the password.
class AuthRequestError : public std::runtime_error {
  public:
    explicit AuthRequestError(const std::string& text) : std::runtime_error(text) {}
};

// The message of a refusing answer: its JSON body's "msg", "error_description"
// or "error" (the first that is a non-empty string), else a line naming the
// status alone.
std::string auth_refusal_text(const net::HttpResponse& response);

// What a transport failure toward `auth_url` tells the user.
std::string auth_transport_text(const net::HttpError& error, std::string_view auth_url);

// At most `max_chars` characters of UTF-8 `text`, cut before the last word
// that would not fit whole, with "…" when something was cut. A single word
// longer than the limit is cut inside it.
std::string cut_at_word_boundary(std::string_view text, std::size_t max_chars);

}  // namespace tavaro::account
