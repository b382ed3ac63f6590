/*
 * Collects the program's configuration from environment variables in one pass, filling in a
 * default for most that are missing.
 */
#include "core/app_config.h"

#include "platform/environment.h"

namespace tavaro {
namespace {

std::optional<std::string> env(const char* name) {
    return platform::environment_variable(name);
}

}  // namespace

AppConfig AppConfig::from_environment() {
    AppConfig config;
    config.appdata = env("APPDATA");
    // HOME wins over USERPROFILE; with neither, the current directory "." serves.
    config.home = env("HOME").value_or(env("USERPROFILE").value_or("."));
    config.tavaro_server = env("TAVARO_SERVER").value_or("");
    config.auth_url = env("SUPABASE_URL").value_or("");
    config.auth_api_key = env("SUPABASE_ANON_KEY").value_or("");
    // The value has to be exactly "1"; "true" leaves debugging off.
    config.debug = env("TAVARO_DEBUG").value_or("") == "1";
    config.tavaro_website = env("TAVARO_WEBSITE").value_or("");
    return config;
}

}  // namespace tavaro
