#pragma once

#include <string>

namespace tavaro::server {

// The one spelling under which an account's e-mail is stored and looked up,
// so that addresses that print alike are one account: NFKC, every Unicode
// space trimmed, full case folding (Straße and STRASSE meet). Characters
// that hide or reorder text (controls, format characters such as bidi
// marks and zero-width spaces, line separators) and spaces inside are
// refused. Throws std::invalid_argument saying why.
std::string canonical_email(const std::string& email);

}  // namespace tavaro::server
