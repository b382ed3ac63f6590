#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "account/account_config.h"
#include "account/keepalive.h"
#include "core/worker_pool.h"
#include "net/proxy_server.h"

namespace tavaro {
class SettingsStore;
class UiDispatcher;
}  // namespace tavaro

namespace tavaro::account {

// Raised by ensure_auth_token when no usable access token can be had.
class AuthExpiredError : public std::runtime_error {
  public:
    AuthExpiredError() : std::runtime_error("Auth token expired \u2014 please sign in again") {}
};

// The user's session with the auth service and the services that go with
// it. Owned by the application object; every member may be called from any
// thread unless it says otherwise.
class Account final {
  public:
    using Clock = std::function<double()>;  // seconds since the epoch, with fraction

    // `show_reauth` opens the re-authentication dialog; it is only ever run
    // on the UI thread, through `dispatcher`.
    Account(AccountConfig config, SettingsStore& settings, UiDispatcher& dispatcher,
            std::function<void()> show_reauth, Clock clock = {});
    // Abandons the requests still running in the background and joins them.
    ~Account();
    Account(const Account&) = delete;
    Account& operator=(const Account&) = delete;

    // POST "/auth/v1/token?grant_type=password" (15 s). Returns the auth
    // response; stores nothing. Throws AuthRequestError (auth_errors.h), whose
    // text is for the user, on refusal or failure.
    nlohmann::json sign_in_with_password(const std::string& email,
                                         const std::string& password) const;
    // POST "/auth/v1/signup" (15 s). The answer may lack access_token (the
    // account still has to be confirmed).
    nlohmann::json sign_up_with_password(const std::string& email,
                                         const std::string& password) const;

    // Writes auth_token, refresh_token, token_expires_at and user_email from
    // an auth response and saves the settings. Throws without writing
    // anything when the response has no access_token; throws when the save
    // fails.
    void save_auth(const nlohmann::json& data);

    // A usable access token, renewed with the refresh token once 60 s or less
    // of its life remain, or at once when `force_refresh` is set (the proxy
    // server has just refused the token with 401); the app's local account
    // signs in again with its stored password when that fails. Otherwise
    // opens the re-authentication dialog and throws AuthExpiredError.
    std::string ensure_auth_token(bool force_refresh = false);

    // A token source for net::ProxyServer::send_with_token.
    net::TokenSource token_source();

    // The sign-out rule: the four session keys to their signed-out values,
    // and onboarding_completed to false when asked, in one save. No request
    // goes to the auth service. Throws when the save fails.
    void sign_out(bool reset_onboarding = false);

    // Whether a session is stored (it may still have lapsed: ensure_auth_token
    // tells).
    bool is_signed_in() const;

    // One ping of "/health" now and every `interval`, on a thread of its
    // own; a second start replaces the first loop. The loop ends with this
    // object; the handle serves tests.
    std::shared_ptr<Keepalive> start_keepalive(
        std::chrono::milliseconds interval = std::chrono::seconds(240));

    // Reports one event to "/telemetry" from a background thread and returns
    // at once; nothing is sent when no access token is stored.
    void send_telemetry(const std::string& event, const std::string& details = {}) const;

    // Asks `website_url` + "/release.json" for the current version on a
    // background thread; when it differs from ours, `show_update` runs on
    // the UI thread with the release metadata.
    void check_for_update(const std::string& website_url,
                          std::function<void(const nlohmann::json&)> show_update) const;

    const net::ProxyServer& proxy() const { return proxy_; }
    // The threads of this object's requests sent in the background (and of
    // whoever else has one to send); they end with this object, which
    // abandons what is still running.
    WorkerPool& background() const { return background_; }
    const AccountConfig& config() const { return config_; }

    // The server every request goes to, without a trailing "/".
    std::string server_url() const { return proxy_.base_url(); }
    // Where the auth routes go: the server's address unless SUPABASE_URL
    // named another service.
    std::string auth_url() const;
    // Moves the proxy routes, and the auth routes when they follow it, to
    // another server. Any thread; the session is not touched.
    void use_server(const std::string& url);
    // Whether that is still the server the configuration names.
    bool uses_configured_server() const;
    SettingsStore& settings() const { return settings_; }

  private:
    net::HttpRequest auth_request(const std::string& path_and_query, const nlohmann::json& body,
                                  std::chrono::milliseconds timeout) const;
    nlohmann::json send_auth_request(const net::HttpRequest& request) const;
    // save_auth without taking auth_lock_, for callers that hold it; a
    // renewal must also bring a new refresh token.
    void store_session(const nlohmann::json& data, bool renewal);
    [[noreturn]] void lapsed();
    // A lapsed session of the app's own local account, signed in again
    // with its stored password; false when that is not the session or the
    // server refuses. Called with auth_lock_ held.
    bool renew_local_session();

    AccountConfig config_;
    SettingsStore& settings_;
    UiDispatcher& dispatcher_;
    std::function<void()> show_reauth_;
    Clock clock_;
    net::ProxyServer proxy_;
    mutable std::mutex auth_url_mutex_;
    std::string auth_url_;
    // Serialises the check-and-renew of the access token and is held across
    // the renewal request. Not re-entrant. The settings store's lock may be
    // taken while it is held, never the other way round.
    std::mutex auth_lock_;
    std::shared_ptr<Keepalive> keepalive_;
    // Last: its jobs use the members above until it has joined them.
    mutable WorkerPool background_{"Background request failed", 4};
};

}  // namespace tavaro::account
