#pragma once

#include <string>

#include "core/app_config.h"

namespace tavaro::account {

// The local companion server answers "/auth/v1/..." itself.
inline constexpr char kDefaultAuthUrl[] = "http://127.0.0.1:8787";

struct AccountConfig {
    std::string auth_url;      // request paths are appended unchanged
    std::string anon_key;      // sent as "apikey"; a credential, never logged
    std::string proxy_server;  // TAVARO_SERVER as configured
    // No SUPABASE_URL: the auth routes move with the server the user picks.
    bool auth_follows_server = true;

    // SUPABASE_URL (else TAVARO_SERVER), SUPABASE_ANON_KEY and TAVARO_SERVER, with the built-in
    // defaults for the ones that are unset or empty.
    static AccountConfig from(const AppConfig& app);
};

// The product website ("/release.json", "/feedback.html"): TAVARO_WEBSITE,
// else the proxy server in use, which serves those pages itself, else the
// build's default. Never ends in "/".
std::string website_url_for(const AppConfig& app);

}  // namespace tavaro::account
