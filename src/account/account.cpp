#include "account/account.h"

#include "account/auth_errors.h"
#include "account/local_account.h"

#include <cmath>
#include <cstdint>

#include "core/diagnostic_log.h"
#include "core/settings_store.h"
#include "core/ui_dispatcher.h"
#include "textfix/control_chars.h"

namespace tavaro::account {
namespace {

constexpr auto kAuthTimeout = std::chrono::seconds(15);
constexpr auto kRenewalTimeout = std::chrono::seconds(10);
constexpr std::int64_t kDefaultExpiresIn = 3600;
// Access tokens live an hour; a month is far beyond any real answer.
constexpr double kMaxExpiresIn = 30.0 * 24 * 3600;
constexpr double kRenewalMarginS = 60.0;

double system_now() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

Account::Account(AccountConfig config, SettingsStore& settings, UiDispatcher& dispatcher,
                 std::function<void()> show_reauth, Clock clock)
    : config_(std::move(config)),
      settings_(settings),
      dispatcher_(dispatcher),
      show_reauth_(std::move(show_reauth)),
      clock_(clock ? std::move(clock) : Clock(&system_now)),
      proxy_(config_.proxy_server),
      auth_url_(config_.auth_url) {}

std::string Account::auth_url() const {
    std::lock_guard lock(auth_url_mutex_);
    return auth_url_;
}

bool Account::uses_configured_server() const {
    return server_url() == net::proxy_base_url(config_.proxy_server);
}

void Account::use_server(const std::string& url) {
    proxy_.set_base_url(url);
    if (config_.auth_follows_server) {
        std::lock_guard lock(auth_url_mutex_);
        auth_url_ = proxy_.base_url();
    }
}

net::HttpRequest Account::auth_request(const std::string& path_and_query,
                                       const nlohmann::json& body,
                                       std::chrono::milliseconds timeout) const {
    net::HttpRequest r = net::HttpRequest::post_json(auth_url() + path_and_query, body, timeout);
    r.header("apikey", config_.anon_key);
    return r;
}

nlohmann::json Account::sign_in_with_password(const std::string& email,
                                              const std::string& password) const {
    return send_auth_request(auth_request("/auth/v1/token?grant_type=password",
                                          {{"email", email}, {"password", password}},
                                          kAuthTimeout));
}

nlohmann::json Account::sign_up_with_password(const std::string& email,
                                              const std::string& password) const {
    return send_auth_request(
        auth_request("/auth/v1/signup", {{"email", email}, {"password", password}}, kAuthTimeout));
}

nlohmann::json Account::send_auth_request(const net::HttpRequest& request) const {
    try {
        const auto response = net::send(request);
        if (!response.ok()) {
            throw AuthRequestError(auth_refusal_text(response));
        }
        return response.json();
    } catch (const net::HttpError& e) {
        throw AuthRequestError(auth_transport_text(e, auth_url()));
    }
}

void Account::save_auth(const nlohmann::json& data) {
    // Taken so a sign-in in the dialog cannot interleave its keys with a
    // renewal that a worker is storing at the same moment.
    std::lock_guard lock(auth_lock_);
    store_session(data, /*renewal=*/false);
}

void Account::store_session(const nlohmann::json& data, bool renewal) {
    // Every value is read and checked before the first write, so an answer
    // that fails half-way, or one that would leave no usable session (empty
    // tokens, an expiry of 1e300), leaves the stored session whole.
    if (!data.is_object() || !data.contains("access_token") || !data["access_token"].is_string() ||
        data["access_token"].get_ref<const std::string&>().empty()) {
        throw std::runtime_error("auth response has no access_token");
    }
    const std::string access = data["access_token"].get<std::string>();
    std::string refresh;
    if (const auto it = data.find("refresh_token"); it != data.end() && it->is_string()) {
        refresh = it->get<std::string>();
    }
    // A renewal without a new refresh token would end the session at the
    // next expiry; the old one has been used up by now.
    if (renewal && refresh.empty()) {
        throw std::runtime_error("auth response has no refresh_token");
    }
    std::int64_t expires_in = kDefaultExpiresIn;
    if (const auto it = data.find("expires_in"); it != data.end() && !it->is_null()) {
        // Checked as a double before any conversion: casting 1e300 to an
        // integer is undefined.
        const double seconds = it->is_number() ? it->get<double>() : -1.0;
        if (!(seconds >= 1.0 && seconds <= kMaxExpiresIn)) {
            throw std::runtime_error("auth response has no usable expires_in");
        }
        expires_in = static_cast<std::int64_t>(seconds);
    }
    std::string email;
    if (const auto user = data.find("user"); user != data.end() && user->is_object()) {
        // Through a reference: GCC 12 at -O3 takes user->end() for a
        // possible null dereference.
        const nlohmann::json& fields = *user;
        if (const auto it = fields.find("email"); it != fields.end() && it->is_string()) {
            // Shown in the account line: nothing in it may hide or reorder text.
            email = textfix::strip_controls(it->get_ref<const std::string&>());
        }
    }
    const auto now_s = static_cast<std::int64_t>(std::floor(clock_()));

    settings_.set(settings::kAccessToken, access);
    settings_.set(settings::kRefreshToken, refresh);
    settings_.set(settings::kTokenExpiresAt, now_s + expires_in);
    settings_.set(settings::kUserEmail, email);
    settings_.save_settings();
}

std::string Account::ensure_auth_token(bool force_refresh) {
    std::lock_guard lock(auth_lock_);
    if (!force_refresh) {
        const auto expires_at = static_cast<double>(settings_.get(settings::kTokenExpiresAt));
        if (clock_() < expires_at - kRenewalMarginS) {
            return settings_.get(settings::kAccessToken);
        }
    }
    const std::string refresh = settings_.get(settings::kRefreshToken);
    if (!refresh.empty()) {
        try {
            const auto response =
                net::send(auth_request("/auth/v1/token?grant_type=refresh_token",
                                       {{"refresh_token", refresh}}, kRenewalTimeout));
            // A refusing status is the normal end of a lapsed session and
            // leaves no log line.
            if (response.ok()) {
                const nlohmann::json data = response.json();
                store_session(data, /*renewal=*/true);
                return data["access_token"].get<std::string>();
            }
        } catch (const std::exception& e) {
            log(std::string("Token refresh error: ") + e.what());
        }
    }
    if (renew_local_session()) {
        return settings_.get(settings::kAccessToken);
    }
    lapsed();
}

bool Account::renew_local_session() {
    // Only the app's own account, and only while it is the one in use: a
    // user who signed out or moved to a server is not signed back in.
    const std::string email = settings_.get(settings::kLocalAccountEmail);
    const std::string password = settings_.get(settings::kLocalAccountPassword);
    if (email.empty() || password.empty() || !is_local_account_email(email) ||
        !local_account_in_use(*this)) {
        return false;
    }
    try {
        store_session(sign_in_with_password(email, password), /*renewal=*/false);
        return true;
    } catch (const std::exception& e) {
        log(std::string("Renewing the local session failed: ") + e.what());
        return false;
    }
}

void Account::lapsed() {
    dispatcher_.post(show_reauth_);
    throw AuthExpiredError();
}

net::TokenSource Account::token_source() {
    return [this](bool forced) { return ensure_auth_token(forced); };
}

bool Account::is_signed_in() const {
    return !settings_.get(settings::kAccessToken).empty();
}

void Account::sign_out(bool reset_onboarding) {
    std::lock_guard lock(auth_lock_);
    settings_.set(settings::kAccessToken, "");
    settings_.set(settings::kRefreshToken, "");
    settings_.set(settings::kTokenExpiresAt, 0);
    settings_.set(settings::kUserEmail, "");
    if (reset_onboarding) {
        settings_.set(settings::kOnboardingCompleted, false);
    }
    settings_.save_settings();
}

Account::~Account() {
    proxy_.abandon_requests();
    if (keepalive_) {
        keepalive_->stop();
    }
    background_.shut_down();
}

std::shared_ptr<Keepalive> Account::start_keepalive(std::chrono::milliseconds interval) {
    try {
        if (keepalive_) {
            keepalive_->stop();
        }
        keepalive_ = Keepalive::start(proxy_.url(net::kHealth), interval);
        return keepalive_;
    } catch (const std::exception& e) {
        log(std::string("Keep-alive could not start: ") + e.what());
        return nullptr;
    }
}

}  // namespace tavaro::account
