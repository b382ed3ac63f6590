#include "account/account_config.h"

#include "account/build_info.h"

namespace tavaro::account {

AccountConfig AccountConfig::from(const AppConfig& app) {
    AccountConfig c;
    c.supabase_url = app.supabase_url.empty() ? std::string(kDefaultSupabaseUrl) : app.supabase_url;
    c.anon_key =
        app.supabase_anon_key.empty() ? std::string(default_anon_key()) : app.supabase_anon_key;
    c.proxy_server = app.tavaro_server;
    return c;
}

}  // namespace tavaro::account
