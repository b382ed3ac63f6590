#include "account/account.h"

#include <cmath>
#include <cstdint>

#include "core/diagnostic_log.h"
#include "core/settings_store.h"
#include "core/ui_dispatcher.h"

namespace tavaro::account {
namespace {

constexpr auto AUTH_TIMEOUT = std::chrono::seconds(15);
constexpr auto RENEWAL_TIMEOUT = std::chrono::seconds(10);
constexpr std::int64_t DEFAULT_EXPIRES_IN = 3600;
constexpr double RENEWAL_MARGIN_S = 60.0;

double _system_now() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

Account::Account(AccountConfig config, SettingsStore& settings, UiDispatcher& dispatcher,
                 std::function<void()> show_reauth, Clock clock)
    : _config(std::move(config)),
      _settings(settings),
      _dispatcher(dispatcher),
      _show_reauth(std::move(show_reauth)),
      _clock(clock ? std::move(clock) : Clock(&_system_now)),
      _proxy(_config.proxy_server) {}

net::HttpRequest Account::_auth_request(const std::string& path_and_query,
                                        const nlohmann::json& body,
                                        std::chrono::milliseconds timeout) const {
    net::HttpRequest r =
        net::HttpRequest::post_json(_config.supabase_url + path_and_query, body, timeout);
    r.header("apikey", _config.anon_key);
    return r;
}

nlohmann::json Account::_supabase_signin(const std::string& email,
                                         const std::string& password) const {
    const auto response =
        net::send(_auth_request("/auth/v1/token?grant_type=password",
                                {{"email", email}, {"password", password}}, AUTH_TIMEOUT));
    response.raise_for_status();
    return response.json();
}

nlohmann::json Account::_supabase_signup(const std::string& email,
                                         const std::string& password) const {
    const auto response = net::send(
        _auth_request("/auth/v1/signup", {{"email", email}, {"password", password}}, AUTH_TIMEOUT));
    response.raise_for_status();
    return response.json();
}

void Account::_save_auth(const nlohmann::json& data) {
    // Taken so a sign-in in the dialog cannot interleave its keys with a
    // renewal that a worker is storing at the same moment.
    std::lock_guard lock(_auth_lock);
    _store_session(data);
}

void Account::_store_session(const nlohmann::json& data) {
    // Every value is read before the first write, so a response that fails
    // half-way leaves the stored session whole.
    if (!data.is_object() || !data.contains("access_token") || !data["access_token"].is_string()) {
        throw std::runtime_error("auth response has no access_token");
    }
    const std::string access = data["access_token"].get<std::string>();
    std::string refresh;
    if (const auto it = data.find("refresh_token"); it != data.end() && it->is_string()) {
        refresh = it->get<std::string>();
    }
    std::int64_t expires_in = DEFAULT_EXPIRES_IN;
    if (const auto it = data.find("expires_in"); it != data.end() && it->is_number()) {
        expires_in = it->is_number_integer() ? it->get<std::int64_t>()
                                             : static_cast<std::int64_t>(it->get<double>());
    }
    std::string email;
    if (const auto user = data.find("user"); user != data.end() && user->is_object()) {
        if (const auto it = user->find("email"); it != user->end() && it->is_string()) {
            email = it->get<std::string>();
        }
    }
    const auto now_s = static_cast<std::int64_t>(std::floor(_clock()));

    _settings.set("auth_token", access);
    _settings.set("refresh_token", refresh);
    _settings.set("token_expires_at", now_s + expires_in);
    _settings.set("user_email", email);
    _settings.save_settings();
}

std::string Account::_ensure_auth_token(bool force_refresh) {
    std::lock_guard lock(_auth_lock);
    if (!force_refresh) {
        const auto expires_at = static_cast<double>(_settings.get_int("token_expires_at", 0));
        if (_clock() < expires_at - RENEWAL_MARGIN_S) {
            return _settings.get_string("auth_token");
        }
    }
    const std::string refresh = _settings.get_string("refresh_token");
    if (!refresh.empty()) {
        try {
            const auto response =
                net::send(_auth_request("/auth/v1/token?grant_type=refresh_token",
                                        {{"refresh_token", refresh}}, RENEWAL_TIMEOUT));
            // A refusing status is the normal end of a lapsed session and
            // leaves no log line.
            if (response.ok()) {
                const nlohmann::json data = response.json();
                _store_session(data);
                return data["access_token"].get<std::string>();
            }
        } catch (const std::exception& e) {
            _log(std::string("Token refresh error: ") + e.what());
        }
    }
    _lapsed();
}

void Account::_lapsed() {
    _dispatcher.post(_show_reauth);
    throw AuthExpiredError();
}

net::TokenSource Account::token_source() {
    return [this](bool forced) { return _ensure_auth_token(forced); };
}

void Account::_sign_out(bool reset_onboarding) {
    std::lock_guard lock(_auth_lock);
    _settings.set("auth_token", "");
    _settings.set("refresh_token", "");
    _settings.set("token_expires_at", 0);
    _settings.set("user_email", "");
    if (reset_onboarding) {
        _settings.set("onboarding_completed", false);
    }
    _settings.save_settings();
}

std::shared_ptr<Keepalive> Account::_start_keepalive(std::chrono::milliseconds interval) const {
    try {
        return Keepalive::start(_proxy.url(net::HEALTH), interval);
    } catch (const std::exception& e) {
        _log(std::string("Keep-alive could not start: ") + e.what());
        return nullptr;
    }
}

}  // namespace tavaro::account
