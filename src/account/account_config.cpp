#include "account/account_config.h"

#include "account/build_info.h"

namespace tavaro::account {

AccountConfig AccountConfig::from(const AppConfig& app) {
    AccountConfig c;
    c.auth_url = app.auth_url.empty() ? std::string(kDefaultAuthUrl) : app.auth_url;
    c.anon_key = app.auth_api_key.empty() ? std::string(default_anon_key()) : app.auth_api_key;
    c.proxy_server = app.tavaro_server;
    return c;
}

}  // namespace tavaro::account
