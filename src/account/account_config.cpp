#include "account/account_config.h"

#include "account/build_info.h"

namespace tavaro::account {
namespace {

std::string without_trailing_slashes(std::string url) {
    while (!url.empty() && url.back() == '/') {
        url.pop_back();
    }
    return url;
}

}  // namespace

AccountConfig AccountConfig::from(const AppConfig& app) {
    AccountConfig c;
    // The companion server answers the auth routes itself, so the auth
    // address follows the server's unless SUPABASE_URL names another.
    if (!app.auth_url.empty()) {
        c.auth_url = app.auth_url;
        c.auth_follows_server = false;
    } else if (!app.tavaro_server.empty()) {
        c.auth_url = without_trailing_slashes(app.tavaro_server);
    } else {
        c.auth_url = kDefaultAuthUrl;
    }
    c.anon_key = app.auth_api_key.empty() ? std::string(default_anon_key()) : app.auth_api_key;
    c.proxy_server = app.tavaro_server;
    return c;
}

}  // namespace tavaro::account

namespace tavaro::account {

std::string website_url_for(const AppConfig& app) {
    if (!app.tavaro_website.empty()) {
        return without_trailing_slashes(app.tavaro_website);
    }
    if (!app.tavaro_server.empty()) {
        return without_trailing_slashes(app.tavaro_server);
    }
    return without_trailing_slashes(std::string(website_url()));
}

}  // namespace tavaro::account
