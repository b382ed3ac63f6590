#pragma once

#include <optional>
#include <string>

namespace tavaro {

// Configuration read once from the environment at process start.
struct AppConfig {
    std::optional<std::string> appdata;  // APPDATA
    std::string home;                    // HOME (USERPROFILE where HOME is unset)
    std::string tavaro_server;           // TAVARO_SERVER, empty when unset
    std::string auth_url;                // SUPABASE_URL, empty when unset
    std::string auth_api_key;            // SUPABASE_ANON_KEY, empty when unset
    bool debug = false;                  // TAVARO_DEBUG=1
    std::string tavaro_website;          // TAVARO_WEBSITE, empty when unset

    static AppConfig from_environment();
};

inline constexpr char kAppVersion[] = "2.2";

}  // namespace tavaro
