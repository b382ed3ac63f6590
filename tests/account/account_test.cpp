// Sign-in, session storage, token renewal and sign-out against a local
// stand-in for the auth service.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "account/account_config.h"
#include "account/auth_errors.h"
#include "account/build_info.h"
#include "account/local_account.h"
#include "account_fixture.h"
#include "net/http_client.h"

using namespace tavaro;
using namespace std::chrono_literals;
using test::AccountFixture;
using test::kAnonKey;
using test::kPasswordPath;
using test::kRefreshPath;

namespace {

// Both a failed renewal and a signed-out session must surface as this one text, so the tests below
// compare against it exactly.
constexpr char kExpired[] = "Auth token expired \u2014 please sign in again";

// Turns the exception into text, so it can also be called inside a std::thread, where an escaping
// exception would end the whole test program. A call that succeeds gives "(no error)", which
// matches no expected message and so shows up as a mismatch.
std::string ensure_error(account::Account& account, bool forced = false) {
    try {
        account.ensure_auth_token(forced);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

}  // namespace

TEST(AccountConfig, falls_back_to_the_local_server_and_the_build_key) {
    AppConfig app;
    // With nothing configured, both the address and the key come from the built-in defaults.
    auto c = account::AccountConfig::from(app);
    EXPECT_EQ(c.auth_url, "http://127.0.0.1:8787");
    EXPECT_EQ(c.anon_key, account::default_anon_key());
    EXPECT_EQ(account::default_anon_key(), "tavaro-local-development-anon-key");
    app.auth_url = "https://project.example";
    app.auth_api_key = "k";
    app.tavaro_server = "https://proxy.example/";
    c = account::AccountConfig::from(app);
    EXPECT_EQ(c.auth_url, "https://project.example");
    EXPECT_EQ(c.anon_key, "k");
    // The proxy address keeps its trailing slash as configured. The auth address derived from the
    // same setting loses it, as the next test shows.
    EXPECT_EQ(c.proxy_server, "https://proxy.example/");
}

TEST(AccountConfig, auth_follows_the_server_unless_named) {
    AppConfig app;
    app.tavaro_server = "http://127.0.0.1:9000/";
    EXPECT_EQ(account::AccountConfig::from(app).auth_url, "http://127.0.0.1:9000");
    app.auth_url = "https://auth.example";
    EXPECT_EQ(account::AccountConfig::from(app).auth_url, "https://auth.example");
}

TEST(AccountConfig, website_follows_the_server_in_use_unless_named) {
    struct Case {
        std::string server, website, expected;
    };
    for (const Case& k :
         {Case{"", "", std::string(account::website_url())},
          Case{"http://10.0.0.5:9000/", "", "http://10.0.0.5:9000"},
          Case{"http://10.0.0.5:9000", "https://tavaro.example/", "https://tavaro.example"},
          Case{"", "https://tavaro.example", "https://tavaro.example"}}) {
        AppConfig app;
        app.tavaro_server = k.server;
        app.tavaro_website = k.website;
        EXPECT_EQ(account::website_url_for(app), k.expected) << k.server << " | " << k.website;
    }
}

TEST_F(AccountFixture, renews_only_within_sixty_seconds_of_expiry_unless_forced) {
    struct Case {
        double seconds_left;
        double clock_fraction;
        bool forced;
        bool renews;
    };
    // The limit itself belongs to the renewing side: 60 seconds left renews, 61 does not. The row
    // with 61 and a clock half a second on has 60.5 seconds left and still keeps its token, so the
    // fraction must not be rounded towards renewal. The last row has half an hour left and renews
    // because it is forced.
    for (const Case c :
         {Case{61, 0.0, false, false}, Case{61, 0.5, false, false}, Case{60, 0.0, false, true},
          Case{60, 0.5, false, true}, Case{1, 0.0, false, true}, Case{-3600, 0.0, false, true},
          Case{1800, 0.0, true, true}}) {
        SCOPED_TRACE(::testing::Message() << c.seconds_left << "s left, +" << c.clock_fraction
                                          << (c.forced ? " forced" : ""));
        // The server serves every row, so old requests have to go before the counts below can
        // speak for this row alone.
        server_.clear_requests();
        // The clock goes back to a whole second before signing in and gets its fraction only
        // afterwards, so the fraction counts as time passed since the sign-in.
        now_ = 1'000'000.0;
        sign_in_with(c.seconds_left);
        now_ = 1'000'000.0 + c.clock_fraction;
        server_.answer(kRefreshPath, {200, R"({"access_token": "acc-1", "refresh_token": "ref-1",
                                              "expires_in": 1200,
                                              "user": {"email": "new@example.com"}})"});

        const std::string token = account_->ensure_auth_token(c.forced);
        if (!c.renews) {
            EXPECT_EQ(token, "acc-0");
            EXPECT_EQ(server_.count(), 0u);
            continue;
        }
        EXPECT_EQ(token, "acc-1");
        const auto requests = server_.requests("/auth/v1/token");
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "POST");
        EXPECT_EQ(requests[0].query, "grant_type=refresh_token");
        EXPECT_EQ(requests[0].header("apikey"), kAnonKey);
        EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
        // The whole body is compared, so an extra field would fail here as well as a wrong token.
        EXPECT_EQ(requests[0].json, (nlohmann::json{{"refresh_token", "ref-0"}}));
        // The expiry is the clock plus expires_in: 1,000,000 + 1200 = 1,001,200. With the clock at
        // 1,000,000.5 the sum is 1,001,200.5, and the fraction is dropped, so one expected text
        // fits both clocks.
        EXPECT_EQ(session(), "acc-1|ref-1|1001200|new@example.com");
    }
    EXPECT_EQ(reauth_shown_.load(), 0);
}

// Such a value must not pass for an expiry in the far future, or the token would be used without
// ever being renewed. The unforced call therefore has to go to the server.
TEST_F(AccountFixture, a_stored_expiry_outside_the_integer_range_counts_as_lapsed) {
    sign_in_with(3600);
    // settings.json may say anything; converting 1e300 was undefined.
    settings_.set("token_expires_at", nlohmann::ordered_json(1e300));
    server_.answer(kRefreshPath, {200, R"({"access_token": "acc-1", "refresh_token": "ref-1",
                                          "expires_in": 1200})"});
    EXPECT_EQ(account_->ensure_auth_token(false), "acc-1");
    EXPECT_EQ(server_.count("/auth/v1/token"), 1u);
}

TEST_F(AccountFixture, save_auth_fills_absent_fields_and_writes_nothing_without_a_token) {
    struct Case {
        const char* response;
        const char* session;  // empty: save_auth raises
    };
    // The fraction shows where rounding happens. The default lifetime of 3600 gives 2,003,600.75,
    // stored as 2003600. In the last row 2,000,000.75 + 59.9 would be 2,000,060.65, yet 2000059 is
    // expected, so a fraction has to be dropped before the addition and not just from the sum.
    now_ = 2'000'000.75;
    // A missing refresh token, lifetime or e-mail is filled in, but a lifetime that is present and
    // unusable (huge, negative or a string) is refused instead of being replaced by the default.
    for (const Case c : {
             Case{R"({"access_token": "a", "refresh_token": "r", "expires_in": 60,
                      "user": {"email": "u@x"}})",
                  "a|r|2000060|u@x"},
             Case{R"({"access_token": "a"})", "a||2003600|"},
             Case{R"({"access_token": "a", "user": {}})", "a||2003600|"},
             // The e-mail is shown in the account line: nothing may hide in it.
             Case{R"({"access_token": "a", "user": {"email": "u\u200b@x\u202e"}})",
                  "a||2003600|u@x"},
             Case{R"({"refresh_token": "r", "expires_in": 60})", ""},
             Case{R"({"access_token": null})", ""},
             Case{R"([])", ""},
             // Once a success with an empty token.
             Case{R"({"access_token": "", "refresh_token": "r"})", ""},
             Case{R"({"access_token": "a", "expires_in": 1e300})", ""},
             Case{R"({"access_token": "a", "expires_in": -5})", ""},
             Case{R"({"access_token": "a", "expires_in": "3600"})", ""},
             Case{R"({"access_token": "a", "expires_in": 59.9})", "a||2000059|"},
         }) {
        SCOPED_TRACE(c.response);
        // Each row starts from a complete older session. The empty fields in the expected texts
        // therefore also prove that the old refresh token and e-mail are overwritten and not mixed
        // with the new access token.
        sign_in_with(100);
        const std::string before = session();
        const auto data = nlohmann::json::parse(c.response);
        if (std::string(c.session).empty()) {
            EXPECT_THROW(account_->save_auth(data), std::runtime_error);
            // A refused answer must leave the earlier session whole, with no field written before
            // the check failed.
            EXPECT_EQ(session(), before);
        } else {
            account_->save_auth(data);
            EXPECT_EQ(session(), c.session);
            // Saved at once: a fresh store reads the same session from disk.
            SettingsStore reread(dir_ / "settings.json", tokens_);
            reread.load_settings();
            EXPECT_EQ(reread.get_string("auth_token"), "a");
        }
    }
}

TEST_F(AccountFixture, a_refused_renewal_writes_no_log_line_and_every_caller_fails) {
    sign_in_with(10);
    const std::string before = session();
    // This answer is given to every renewal in the test, so a second or third attempt is refused
    // like the first.
    server_.answer(kRefreshPath, {400, R"({"error": "invalid_grant"})"});

    // The vector has its full size before any thread starts. Each thread writes to its own
    // element, and nothing moves while they hold references to it; the results are read after the
    // joins.
    std::vector<std::string> errors(3);
    std::vector<std::thread> threads;
    for (auto& e : errors) {
        threads.emplace_back([&] { e = ensure_error(*account_); });
    }
    for (auto& t : threads) {
        t.join();
    }
    for (const auto& e : errors) {
        EXPECT_EQ(e, kExpired);
    }
    // Each waiting caller tries the renewal once more.
    EXPECT_EQ(server_.count("/auth/v1/token"), 3u);
    EXPECT_EQ(session(), before);
    // The request to sign in again reaches the fixture through the event loop, so it has to be
    // pumped until all three have arrived.
    EXPECT_TRUE(test::pump_until([&] { return reauth_shown_ == 3; }));
    // A plain refusal by the service is an expected outcome and leaves the log empty, unlike the
    // faulty answers in the next test.
    EXPECT_EQ(log_text(), "");
}

TEST_F(AccountFixture, a_renewal_that_fails_with_an_error_is_logged_and_keeps_the_session) {
    struct Case {
        const char* name;
        test::ScriptedAnswer answer;
        const char* logged;
    };
    // Renewal is stricter than save_auth, which accepts an answer without a refresh token: storing
    // that here would leave a session that could not be renewed again. The 12-second answer
    // outlasts the client's time limit.
    for (const Case& c : {
             Case{"no access_token",
                  {200, R"({"refresh_token": "ref-SECRET-new"})"},
                  "Token refresh error: auth response has no access_token"},
             Case{"not JSON",
                  {200, R"({"access_token": "acc-SECRET-new)"},
                  "Token refresh error: answer is not valid JSON"},
             Case{"time-out", {200, "{}", 12s}, "Token refresh error: Timeout was reached"},
             // Once a wiped session and an undefined double-to-integer cast.
             Case{"empty tokens, absurd expiry",
                  {200, R"({"access_token": "", "refresh_token": "", "expires_in": 1e300})"},
                  "Token refresh error: auth response has no access_token"},
             Case{"no new refresh token",
                  {200, R"({"access_token": "acc-SECRET-new", "expires_in": 3600})"},
                  "Token refresh error: auth response has no refresh_token"},
             Case{"absurd expiry",
                  {200, R"({"access_token": "acc-SECRET-new", "refresh_token": "ref-SECRET-new",
                            "expires_in": 1e300})"},
                  "Token refresh error: auth response has no usable expires_in"},
         }) {
        SCOPED_TRACE(c.name);
        // The log and the counter start afresh for each row. The first and fourth rows expect the
        // same message, so a leftover line would let the fourth pass without logging anything.
        std::filesystem::remove(dir_ / "streaming.log");
        reauth_shown_ = 0;
        sign_in_with(-5);
        const std::string before = session();
        server_.answer(kRefreshPath, c.answer);

        EXPECT_EQ(ensure_error(*account_), kExpired);
        EXPECT_EQ(session(), before);
        const std::string log = log_text();
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        // The word is planted in the tokens of the answers and "ref-0" is the token that was sent,
        // so neither side of the exchange may be quoted. The broken JSON row matters most here,
        // since a parser's own error text may repeat its input.
        EXPECT_EQ(log.find("SECRET"), std::string::npos) << log;
        EXPECT_EQ(log.find("ref-0"), std::string::npos) << log;
        EXPECT_TRUE(test::pump_until([&] { return reauth_shown_ == 1; }));
    }
}

TEST_F(AccountFixture, signed_out_asks_no_one_and_opens_the_dialog) {
    // The defaults are the signed-out session.
    EXPECT_EQ(session(), "||0|");
    EXPECT_EQ(ensure_error(*account_), kExpired);
    // Forcing makes no difference without a refresh token: there is nothing to send, so the call
    // fails before any request is made.
    EXPECT_EQ(ensure_error(*account_, true), kExpired);
    EXPECT_EQ(server_.count(), 0u);
    EXPECT_TRUE(test::pump_until([&] { return reauth_shown_ == 2; }));
}

TEST_F(AccountFixture, a_due_renewal_is_made_once_for_callers_that_wait) {
    // With 30 seconds left the renewal is due for every caller, although none of them forces it.
    sign_in_with(30);
    // The 300 ms delay keeps the first renewal under way while the other callers arrive. The
    // answer names no lifetime, so the default of an hour applies, and callers that waited find a
    // fresh token and return it without a request of their own.
    server_.answer(kRefreshPath,
                   {200, R"({"access_token": "acc-1", "refresh_token": "ref-1"})", 300ms});
    std::vector<std::string> results(4);
    std::vector<std::thread> threads;
    for (auto& r : results) {
        threads.emplace_back([&] { r = account_->ensure_auth_token(); });
    }
    for (auto& t : threads) {
        t.join();
    }
    for (const auto& r : results) {
        EXPECT_EQ(r, "acc-1");
    }
    EXPECT_EQ(server_.count(), 1u);
}

TEST_F(AccountFixture, forced_renewals_run_one_after_another_with_the_latest_refresh_token) {
    sign_in_with(1800);
    // The answers are handed out in this order, and each one replaces the refresh token. The
    // delays leave time for renewals to overlap if they were not held apart.
    server_.script(kRefreshPath,
                   {{200, R"({"access_token": "acc-1", "refresh_token": "ref-1"})", 100ms},
                    {200, R"({"access_token": "acc-2", "refresh_token": "ref-2"})", 100ms},
                    {200, R"({"access_token": "acc-3", "refresh_token": "ref-3"})", 100ms}});
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) {
        threads.emplace_back([&] { account_->ensure_auth_token(true); });
    }
    for (auto& t : threads) {
        t.join();
    }
    const auto requests = server_.requests("/auth/v1/token");
    ASSERT_EQ(requests.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        // Which thread comes first does not matter, but each request must carry what the one
        // before it stored: ref-0 is sent and ref-1 saved, then ref-1 is sent and ref-2 saved. A
        // caller that read its token before waiting would send ref-0 twice.
        EXPECT_EQ(requests[static_cast<std::size_t>(i)].json.at("refresh_token"),
                  "ref-" + std::to_string(i));
    }
    EXPECT_EQ(server_.max_in_flight(), 1);
    EXPECT_EQ(settings_.get_string("refresh_token"), "ref-3");
}

TEST_F(AccountFixture, signin_and_signup_send_the_credentials_and_store_nothing) {
    server_.answer(kPasswordPath, {200, R"({"access_token": "acc-1", "user": {"email": "a@x"}})"});
    server_.answer("/auth/v1/signup", {200, R"({"user": {"email": "b@x"}})"});

    // The password keeps its surrounding spaces, as the request check below confirms; trimming it
    // would lock out a user who chose them.
    EXPECT_EQ(account_->sign_in_with_password("a@x", " pw ").at("access_token"), "acc-1");
    const auto signup = account_->sign_up_with_password("b@x", "pw2");
    // An account can be created without a session being opened, so a sign-up answer without a
    // token is returned to the caller and is no error.
    EXPECT_FALSE(signup.contains("access_token"));
    // Both calls just hand back the answer. Storing it is a separate step, save_auth, which the
    // caller takes.
    EXPECT_EQ(session(), "||0|");

    const auto signin = server_.requests("/auth/v1/token").at(0);
    EXPECT_EQ(signin.query, "grant_type=password");
    EXPECT_EQ(signin.header("apikey"), kAnonKey);
    EXPECT_EQ(signin.header("Content-Type"), "application/json");
    EXPECT_EQ(signin.json, (nlohmann::json{{"email", "a@x"}, {"password", " pw "}}));
    EXPECT_EQ(server_.requests("/auth/v1/signup").at(0).json,
              (nlohmann::json{{"email", "b@x"}, {"password", "pw2"}}));
}

TEST_F(AccountFixture, a_refused_signin_raises_the_services_own_message) {
    struct Case {
        int status;
        std::string body, expected;
    };
    // The rows fix the order of choice: msg wins over error, an empty msg is passed over in favour
    // of error, and a body that is not JSON gives a sentence with the status.
    for (const Case& k : {
             Case{400, R"({"error_description": "Invalid login credentials"})",
                  "Invalid login credentials"},
             Case{422, R"({"code": 422, "msg": "User already registered", "error": "x"})",
                  "User already registered"},
             Case{400, R"({"msg": "", "error": "invalid_grant"})", "invalid_grant"},
             Case{500, "<html>Bad Gateway</html>", "The server refused the request (status 500)"},
             // Shown in the sign-in window as the server wrote it, minus
             // what would hide in it or turn it around.
             Case{400, R"({"msg": "Wrong \u202epassword\u202c\u200b"})", "Wrong password"},
         }) {
        server_.answer(kPasswordPath, {k.status, k.body});
        try {
            account_->sign_in_with_password("a@x", "wrong-SECRET");
            // Without this line a sign-in that succeeds would skip the catch block and the row
            // would pass unchecked.
            ADD_FAILURE() << "signed in";
        } catch (const account::AuthRequestError& e) {
            EXPECT_EQ(std::string(e.what()), k.expected);
        }
    }
    EXPECT_EQ(session(), "||0|");
}

TEST_F(AccountFixture, an_unreachable_service_names_its_address_only) {
    std::string url;
    {
        // A port nothing listens on any more.
        test::TestHttpServer closed;
        url = closed.url();
    }
    // The address is given with a trailing slash but expected without one. As the whole message is
    // compared, the path of the request and the credentials cannot appear in it either.
    account::Account account(account::AccountConfig{url + "/", kAnonKey, url}, settings_,
                             dispatcher_, [] {});
    try {
        account.sign_up_with_password("a@x", "pw");
        ADD_FAILURE() << "signed up";
    } catch (const account::AuthRequestError& e) {
        EXPECT_EQ(std::string(e.what()), "Can't reach the server at " + url);
    }
}

TEST(AuthErrors, cuts_at_a_word_boundary) {
    struct Case {
        std::string text;
        std::size_t max;
        std::string expected;
    };
    // The limit counts characters and includes the ellipsis: at 8, "one two" takes seven and the
    // ellipsis the eighth. Spaces before the cut are dropped, and a single long word is split, so
    // "abcdefghij" at 5 keeps four letters. The accented row has 7 characters in 13 bytes;
    // counting bytes would cut it too early or inside a character.
    for (const Case& k : {
             Case{"short", 80, "short"},
             Case{"one two three", 13, "one two three"},
             Case{"one two three", 12, "one two\u2026"},
             Case{"one two three", 8, "one two\u2026"},
             Case{"one two  three", 9, "one two\u2026"},
             Case{"abcdefghij", 5, "abcd\u2026"},
             Case{"\u00e9\u00e9\u00e9 \u00e9\u00e9\u00e9", 6, "\u00e9\u00e9\u00e9\u2026"},
         }) {
        EXPECT_EQ(account::cut_at_word_boundary(k.text, k.max), k.expected)
            << k.text << " " << k.max;
    }
}

TEST_F(AccountFixture, sign_out_forgets_the_session_without_asking_the_service) {
    for (const bool reset : {false, true}) {
        sign_in_with(1000);
        // Set again in each round, so that the flag is there to survive a plain sign-out and to be
        // cleared by one with reset.
        settings_.set("onboarding_completed", true);
        account_->sign_out(reset);
        SettingsStore reread(dir_ / "settings.json", tokens_);
        reread.load_settings();
        EXPECT_EQ(reread.get_string("auth_token"), "");
        EXPECT_EQ(reread.get_string("refresh_token"), "");
        // The fallback of -1 keeps a missing value from passing for the 0 of a signed-out session.
        EXPECT_EQ(reread.get_int("token_expires_at", -1), 0);
        EXPECT_EQ(reread.get_string("user_email"), "");
        EXPECT_EQ(reread.get_bool("onboarding_completed", false), !reset);
    }
    EXPECT_EQ(server_.count(), 0u);
}

TEST_F(AccountFixture, no_credential_reaches_the_log_through_a_whole_session) {
    server_.answer(kPasswordPath, {200, R"({"access_token": "acc-SECRET-1",
                                           "refresh_token": "ref-SECRET-1", "expires_in": 100,
                                           "user": {"email": "a@x"}})"});
    account_->save_auth(account_->sign_in_with_password("a@x", "pw-SECRET"));

    // 50 of the 100 seconds are left, which is inside the 60-second window, so the unforced call
    // below renews.
    now_ = now_ + 50;
    // The first answer serves the unforced renewal and the other three the forced ones. Each fails
    // in a different way, and the last quotes the stored refresh token back, which must not end up
    // in the log.
    server_.script(kRefreshPath,
                   {{200, R"({"access_token": "acc-SECRET-2", "refresh_token": "ref-SECRET-2"})"},
                    {200, R"({"refresh_token": "ref-SECRET-3"})"},
                    {200, R"({"access_token": "acc-SECRET-4", "refresh_to)"},
                    {401, R"({"error": "ref-SECRET-2 revoked"})"}});
    EXPECT_EQ(account_->ensure_auth_token(), "acc-SECRET-2");
    account_->send_telemetry("rest_error", "HTTP 500");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ensure_error(*account_, true), kExpired);
    }
    try {
        server_.answer(kPasswordPath, {400, "{}"});
        account_->sign_in_with_password("a@x", "pw-SECRET");
    } catch (const std::exception& e) {
        // Logs the message as a caller might, so the check below also covers the exception text
        // and not just what the account writes itself.
        log(std::string("Sign-in failed: ") + e.what());
    }
    ASSERT_TRUE(server_.wait_for_requests(1, "/telemetry"));

    const std::string log = log_text();
    // Proves that something was logged; on an empty log the checks for absent secrets would mean
    // nothing.
    EXPECT_NE(log.find("Token refresh error: "), std::string::npos) << log;
    EXPECT_EQ(log.find("SECRET"), std::string::npos) << log;
    EXPECT_EQ(log.find(kAnonKey), std::string::npos) << log;
    // The telemetry request carries the token only in its header.
    EXPECT_EQ(server_.requests("/telemetry").at(0).body.find("SECRET"), std::string::npos);
}

namespace {

// The address is repeated as a literal in the sign-in answer below, so the two must change
// together. The ending .invalid is reserved and belongs to no real domain.
constexpr char kLocalEmail[] = "local-abc123@this-computer.invalid";

}  // namespace

TEST_F(AccountFixture, a_lapsed_local_session_signs_in_again_silently) {
    sign_in_with(-5);
    // The session counts as that of the local account because its e-mail equals the stored local
    // one. The next test leaves this line out and gets no silent sign-in.
    settings_.set("user_email", kLocalEmail);
    settings_.set("local_account_email", kLocalEmail);
    settings_.set("local_account_password", "generated-password");
    server_.answer(kRefreshPath, {400, R"({"error": "invalid_grant"})"});
    server_.answer(kPasswordPath,
                   {200, R"({"access_token": "acc-9", "refresh_token": "ref-9", "expires_in": 3600,
                            "user": {"email": "local-abc123@this-computer.invalid"}})"});
    EXPECT_EQ(account_->ensure_auth_token(), "acc-9");
    // Renewal and password sign-in share one path and differ in the query. Index 0 is the refused
    // renewal, index 1 the sign-in that follows it.
    const auto request = server_.requests("/auth/v1/token").at(1);
    EXPECT_EQ(request.json,
              (nlohmann::json{{"email", kLocalEmail}, {"password", "generated-password"}}));
    EXPECT_EQ(settings_.get_string("refresh_token"), "ref-9");
    EXPECT_TRUE(account::local_account_in_use(*account_));
    // Nothing asked of the user.
    QCoreApplication::processEvents();
    // Events were processed just before, so a prompt waiting in the queue would have been counted
    // by now.
    EXPECT_EQ(reauth_shown_, 0);
}

TEST_F(AccountFixture, only_the_local_account_in_use_is_signed_in_again) {
    // Moved to a server: the kept local credentials are not used for it.
    sign_in_with(-5);
    settings_.set("local_account_email", kLocalEmail);
    settings_.set("local_account_password", "generated-password");
    server_.answer(kRefreshPath, {400, "{}"});
    // This sign-in would succeed if it were tried, so the exception and the single request below
    // show that it was not.
    server_.answer(kPasswordPath, {200, R"({"access_token": "acc-9"})"});
    EXPECT_THROW(account_->ensure_auth_token(), account::AuthExpiredError);
    EXPECT_EQ(server_.count("/auth/v1/token"), 1u);
    EXPECT_TRUE(test::pump_until([&] { return reauth_shown_ == 1; }));
}

TEST_F(AccountFixture, the_local_account_is_made_again_for_a_server_that_forgot_it) {
    // A new data folder: the stored account is unknown there.
    settings_.set("local_account_email", kLocalEmail);
    settings_.set("local_account_password", "generated-password");
    // The refusal sends the helper on to sign-up with the same stored e-mail and password, so the
    // stored credentials stay valid.
    server_.answer(kPasswordPath, {400, R"({"error_description": "Invalid login credentials"})"});
    server_.answer("/auth/v1/signup",
                   {200, R"({"access_token": "acc-n", "refresh_token": "ref-n"})"});
    account::sign_in_with_local_account(*account_);
    EXPECT_EQ(server_.requests("/auth/v1/signup").at(0).json,
              (nlohmann::json{{"email", kLocalEmail}, {"password", "generated-password"}}));
    EXPECT_EQ(settings_.get_string("auth_token"), "acc-n");
    // The sign-up answer names no user, so the e-mail has to come from the local account itself.
    EXPECT_EQ(settings_.get_string("user_email"), kLocalEmail);
}
