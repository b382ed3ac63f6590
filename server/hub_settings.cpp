/*
 * Reads the hub settings from environment variables, treating an unset variable and an empty one
 * alike. The struct's own initialisers stand in for whatever is not given. For the token, two
 * variables are tried before the file on disk, and the first non-empty value wins. A malformed
 * endpoint or time-out throws, while a token file that cannot be read simply means no token.
 */
#include "server/hub_settings.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <stdexcept>

namespace tavaro::server {
namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? std::string(v) : std::string();
}

std::string lower(std::string s) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char holding a non-ASCII byte can be.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string trimmed(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return {};
    }
    // The search from the end cannot fail, as a non-blank character was found above. For " ab "
    // first is 1 and the last match is 2, so 2 - 1 + 1 = 2 characters are kept.
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// The hub client's reading of a boolean variable: these four words in any
// case are true, anything else (or nothing) is false.
bool env_flag(const char* name) {
    const std::string v = lower(trimmed(env(name)));
    return v == "1" || v == "on" || v == "yes" || v == "true";
}

// Unset, empty and 0 mean the default, as for the hub's client. Values past
// what a 32-bit `long` holds (curl's type on Windows) wait as long as it can.
std::chrono::seconds env_seconds(const char* name, std::chrono::seconds fallback) {
    const std::string text = trimmed(env(name));
    if (text.empty()) {
        return fallback;
    }
    // Checked before std::stoll, which would accept "-5" and read "1.5" as 1.
    const bool digits =
        std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
    if (!digits) {
        throw std::invalid_argument(std::string(name) +
                                    " must be a whole number of seconds, not \"" + text + "\"");
    }
    constexpr long long kMost = std::numeric_limits<int>::max();
    long long value = kMost;
    // Ten digits reach at most 9999999999, which fits a long long, so std::stoll cannot overflow,
    // and std::min brings that down to 2147483647. Longer text is not parsed and keeps kMost.
    if (text.size() <= 10) {
        value = std::min(std::stoll(text), kMost);
    }
    return value == 0 ? fallback : std::chrono::seconds(value);
}

std::string stored_token() {
    // HF_TOKEN_PATH names the file itself, while the other variables only lead to a folder holding
    // "token". With just HOME=/home/u the result is /home/u/.cache/huggingface/token.
    std::filesystem::path file = env("HF_TOKEN_PATH");
    if (file.empty()) {
        std::filesystem::path home = env("HF_HOME");
        if (home.empty()) {
            const std::string cache = env("XDG_CACHE_HOME");
            const std::string user_home = env("HOME");
            if (!cache.empty()) {
                home = std::filesystem::path(cache) / "huggingface";
            } else if (!user_home.empty()) {
                home = std::filesystem::path(user_home) / ".cache" / "huggingface";
            } else {
                return {};
            }
        }
        file = home / "token";
    }
    std::ifstream in(file, std::ios::binary);
    std::string line;
    // Only the first line counts. Binary mode may leave a "\r" at its end, which trimmed()
    // removes.
    if (!in || !std::getline(in, line)) {
        return {};
    }
    return trimmed(line);
}

}  // namespace

HubSettings HubSettings::from_environment() {
    HubSettings s;
    std::string endpoint = trimmed(env("HF_ENDPOINT"));
    if (!endpoint.empty()) {
        while (!endpoint.empty() && endpoint.back() == '/') {
            endpoint.pop_back();
        }
        const std::string low = lower(endpoint);
        if (low.rfind("http://", 0) != 0 && low.rfind("https://", 0) != 0) {
            throw std::invalid_argument(
                "HF_ENDPOINT must be an http:// or https:// address, not \"" + endpoint + "\"");
        }
        s.endpoint = endpoint;
    }
    if (!env_flag("HF_HUB_DISABLE_IMPLICIT_TOKEN")) {
        s.token = trimmed(env("HF_TOKEN"));
        if (s.token.empty()) {
            s.token = trimmed(env("HUGGING_FACE_HUB_TOKEN"));
        }
        if (s.token.empty()) {
            s.token = stored_token();
        }
    }
    s.offline = env_flag("HF_HUB_OFFLINE");
    // The field still holds its default here, so passing it as the fallback keeps that default in
    // one place, the header.
    s.download_timeout = env_seconds("HF_HUB_DOWNLOAD_TIMEOUT", s.download_timeout);
    s.metadata_timeout = env_seconds("HF_HUB_ETAG_TIMEOUT", s.metadata_timeout);
    s.progress_bars = !env_flag("HF_HUB_DISABLE_PROGRESS_BARS");
    return s;
}

}  // namespace tavaro::server
