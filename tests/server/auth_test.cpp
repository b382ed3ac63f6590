/*
 * Follows accounts and sessions through the server's HTTP interface: sign-up, sign-in, renewal,
 * revocation and the refusals along the way. Helpers of the fixture send the requests, body_of()
 * parses the replies, chat() shows whether an access token is still accepted and renew() does the
 * same for refresh tokens. Some tests also look behind the interface, at the database, the server
 * log or the administration commands. AuthTest runs the server with its default options,
 * ConfirmationTest with one that holds back new accounts.
 */
#include <algorithm>

#include "server/server_fixture.h"

namespace tavaro::test {
namespace {

class AuthTest : public ServerTest {
  protected:
    void SetUp() override { start(); }
};

// Parsing with exceptions off gives a discarded value for text that is not JSON, and a request
// without a response gives null. value() throws on both, so check the response before reading
// fields.
nlohmann::json body_of(const httplib::Result& res) {
    return res ? nlohmann::json::parse(res->body, nullptr, false) : nlohmann::json();
}

TEST_F(AuthTest, sign_up_and_sign_in_return_the_session_fields_the_app_reads) {
    // The spaces and capitals are deliberate: the reply must name the trimmed lower-case address,
    // and the sign-in below uses that form.
    auto up = sign_up("  New.User@Example.com ", "correct horse");
    ASSERT_TRUE(up && up->status == 200) << describe(up);
    const auto s = body_of(up);
    EXPECT_FALSE(s.value("access_token", "").empty());
    EXPECT_FALSE(s.value("refresh_token", "").empty());
    EXPECT_EQ(s.value("expires_in", 0), 3600);
    EXPECT_EQ(s["user"].value("email", ""), "new.user@example.com");

    auto in = sign_in("new.user@example.com", "correct horse");
    ASSERT_TRUE(in && in->status == 200) << describe(in);
    const auto s2 = body_of(in);
    EXPECT_EQ(s2["user"].value("email", ""), "new.user@example.com");
    // Signing in opens a second session beside the first, with a refresh token of its own, and the
    // loop below shows that it does not end the earlier one.
    EXPECT_NE(s2.value("refresh_token", ""), s.value("refresh_token", ""));

    // Both sessions' tokens are accepted by the proxy.
    for (const auto& session : {s, s2}) {
        auto c = chat(session.value("access_token", ""), "hello");
        EXPECT_TRUE(c && c->status == 200) << describe(c);
    }
}

TEST_F(AuthTest, refusals_carry_a_status_and_an_error_body) {
    // Several cases below need this account to exist: the wrong password, the duplicate and the
    // wrong apikey.
    ASSERT_EQ(sign_up("taken@example.com", "correct horse")->status, 200);
    struct Case {
        const char* what;
        httplib::Result res;
        int status;
        const char* error_code;
    };
    // The requests are sent while this array is being built, in the order written; the loop
    // afterwards just inspects the replies. A wrong password and an unknown address get the same
    // status and code, so the reply does not tell which addresses have accounts. The wrong-apikey
    // case carries valid credentials, which leaves the key as the one reason for its 401.
    Case cases[] = {
        {"wrong password", sign_in("taken@example.com", "wrong horse"), 400, "invalid_credentials"},
        {"unknown e-mail", sign_in("nobody@example.com", "correct horse"), 400,
         "invalid_credentials"},
        {"duplicate e-mail", sign_up("TAKEN@example.com", "another pass"), 422,
         "user_already_exists"},
        {"empty fields", sign_in("", ""), 400, "validation_failed"},
        {"not an e-mail", sign_up("no-at-sign", "correct horse"), 400, "validation_failed"},
        {"short password", sign_up("short@example.com", "abc"), 400, "weak_password"},
        {"password not a string",
         auth_post("/auth/v1/signup", {{"email", "x@example.com"}, {"password", 12345678}}), 400,
         "validation_failed"},
        {"unknown grant", auth_post("/auth/v1/token?grant_type=magic", nlohmann::json::object()),
         400, "unsupported_grant_type"},
        {"missing apikey", auth_post("/auth/v1/signup", {{"email", "k@example.com"}}, ""), 401,
         "no_api_key"},
        {"wrong apikey",
         auth_post("/auth/v1/token?grant_type=password",
                   {{"email", "taken@example.com"}, {"password", "correct horse"}}, "not-the-key"),
         401, "invalid_api_key"},
    };
    for (auto& c : cases) {
        ASSERT_TRUE(c.res) << c.what << ": " << describe(c.res);
        EXPECT_EQ(c.res->status, c.status) << c.what << ": " << describe(c.res);
        const auto b = body_of(c.res);
        EXPECT_EQ(b.value("error_code", ""), c.error_code) << c.what;
        EXPECT_FALSE(b.value("msg", "").empty()) << c.what;
        EXPECT_FALSE(b.contains("access_token")) << c.what;
    }
    // Sent by hand because the body has to be broken JSON, which cannot be built from a json
    // value.
    auto bad_json = server_->client().Post("/auth/v1/signup", {{"apikey", kAnonKey}}, "{not json",
                                           "application/json");
    ASSERT_TRUE(bad_json);
    EXPECT_EQ(bad_json->status, 400);
}

// Addresses that print alike are one account: NFKC, Unicode spaces trimmed,
// full case folding; characters that hide or reorder text are refused.
TEST_F(AuthTest, e_mails_that_look_alike_are_one_account) {
    ASSERT_EQ(sign_up("a@b.com", "correct horse")->status, 200);
    ASSERT_EQ(sign_up("stra\u00dfe@b.com", "correct horse")->status, 200);
    ASSERT_EQ(sign_up("\u00dcml\u00e4ut@b.com", "correct horse")->status, 200);
    struct Case {
        const char* what;
        std::string email;
    };
    const std::vector<Case> same = {
        {"a trailing no-break space", "a@b.com\u00a0"},
        {"an ideographic space before, an em space after", "\u3000a@b.com\u2003"},
        {"full-width letters", "\uff41@\uff42.com"},
        {"full case folding", "STRASSE@B.COM"},
        {"non-ASCII capitals", "\u00fcml\u00c4ut@B.com"},
        {"a decomposed umlaut", "U\u0308ml\u00e4ut@b.com"},
    };
    for (const Case& c : same) {
        auto up = sign_up(c.email, "another pass");
        ASSERT_TRUE(up) << c.what;
        EXPECT_EQ(up->status, 422) << c.what << ": " << describe(up);
        auto in = sign_in(c.email, "correct horse");
        EXPECT_TRUE(in && in->status == 200) << c.what << ": " << describe(in);
    }
    // Position matters for spaces: a no-break space at the end is trimmed in the list above, but
    // between two letters it is refused here. A byte-order mark is refused even at the very start,
    // since it does not count as a space.
    const std::vector<Case> refused = {
        {"a right-to-left override", "a\u202e@b.com"}, {"a right-to-left mark", "a@b.com\u200f"},
        {"a zero-width space", "a\u200b@b.com"},       {"a byte-order mark", "\ufeffa@b.com"},
        {"a line separator", "a\u2028@b.com"},         {"a space inside", "a\u00a0b@c.com"},
        {"a control character", "a\u0085b@c.com"},
    };
    for (const Case& c : refused) {
        auto up = sign_up(c.email, "correct horse");
        ASSERT_TRUE(up) << c.what;
        EXPECT_EQ(up->status, 400) << c.what << ": " << describe(up);
        EXPECT_EQ(body_of(up).value("error_code", ""), "validation_failed") << c.what;
    }
}

// Accounts stored under the old rule (ASCII lower-casing only) are renamed
// at start; two that now mean one address are reported and left as they are.
TEST_F(AuthTest, stored_e_mails_are_normalised_at_start_and_collisions_reported) {
    // Signed up under plain names first, because the server would fold the old spellings on the
    // way in; the UPDATE statements below put them into the table directly.
    for (const char* e : {"strasse@b.com", "other@b.com", "third@b.com"}) {
        ASSERT_EQ(sign_up(e, "correct horse")->status, 200) << e;
    }
    // The server has to be down while the rows change, since stored addresses are normalised when
    // it starts.
    server_.reset();
    database_.query("UPDATE users SET email = 'stra\u00dfe@b.com' WHERE email = 'other@b.com'");
    database_.query("UPDATE users SET email = '\u00dcNI@b.com' WHERE email = 'third@b.com'");
    start();
    // The log comes from another process, so the line is waited for; the other address of the pair
    // is then expected to be there too.
    ASSERT_TRUE(server_->wait_for_log("stra\u00dfe@b.com")) << server_->log();
    EXPECT_NE(server_->log().find("strasse@b.com"), std::string::npos) << server_->log();
    std::vector<std::string> emails;
    for (const auto& r : database_.query("SELECT email FROM users")) {
        emails.push_back(r.at(0));
    }
    std::sort(emails.begin(), emails.end());
    EXPECT_EQ(emails,
              (std::vector<std::string>{"strasse@b.com", "stra\u00dfe@b.com", "\u00fcni@b.com"}));
    auto renamed = sign_in("\u00dcni@B.com", "correct horse");
    EXPECT_TRUE(renamed && renamed->status == 200) << describe(renamed);
    auto kept = sign_in("strasse@b.com", "correct horse");
    EXPECT_TRUE(kept && kept->status == 200) << describe(kept);

    // The administrator removes the one left behind by the name it is listed under.
    const auto removed = run_server_command(admin({"user", "remove", "stra\u00dfe@b.com"}));
    ASSERT_EQ(removed.status, 0) << removed.err;
    EXPECT_EQ(database_.query("SELECT email FROM users WHERE email = 'strasse@b.com'").size(), 1u);
    EXPECT_EQ(database_.query("SELECT id FROM users").size(), 2u);
}

// Follows one session through its refresh tokens: r0 is exchanged for r1, then r0 is presented
// again. A spent token that returns may have been copied, so the server ends the session for
// whoever holds r1 as well.
TEST_F(AuthTest, refresh_rotates_and_a_reused_token_ends_the_session) {
    const auto first = new_session();
    const std::string r0 = first.value("refresh_token", "");

    auto a = renew(r0);
    ASSERT_TRUE(a && a->status == 200) << describe(a);
    const auto s1 = body_of(a);
    const std::string r1 = s1.value("refresh_token", "");
    EXPECT_NE(r1, r0);
    EXPECT_EQ(s1["user"].value("email", ""), "user@example.com");
    EXPECT_EQ(s1.value("expires_in", 0), 3600);
    auto ok = chat(s1.value("access_token", ""), "still signed in");
    EXPECT_TRUE(ok && ok->status == 200) << describe(ok);

    // The spent token comes back: refused, and the whole session with it.
    auto reuse = renew(r0);
    ASSERT_TRUE(reuse);
    EXPECT_EQ(reuse->status, 400);
    EXPECT_EQ(body_of(reuse).value("error_code", ""), "refresh_token_already_used");

    // r1 has not been used until now, so its refusal can come just from the reuse of r0.
    auto after = renew(r1);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 400) << "the rotated token must die with its session";
    // This access token worked a moment ago and its 3600 seconds are far from over, so the server
    // must check the session and not merely the expiry time.
    auto locked = chat(s1.value("access_token", ""), "revoked");
    ASSERT_TRUE(locked);
    EXPECT_EQ(locked->status, 401);

    // A token that was never issued gets a different code from a spent one, so spent tokens have
    // to stay recognisable after rotation.
    auto unknown = renew("made-up-token");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 400);
    EXPECT_EQ(body_of(unknown).value("error_code", ""), "refresh_token_not_found");

    // Another sign-in is unaffected.
    auto fresh = sign_in("user@example.com", "correct horse");
    EXPECT_TRUE(fresh && fresh->status == 200) << describe(fresh);
}

TEST_F(AuthTest, the_request_log_has_one_line_per_request_and_no_secrets) {
    const auto s = new_session("logged@example.com");
    // The results of these two calls are ignored on purpose: they are made for the log lines they
    // cause, a token request with 200 and one with 400.
    renew(s.value("refresh_token", ""));
    sign_in("logged@example.com", "wrong password here");
    // The expected lines hold the path without its query string, so no grant_type appears between
    // the path and the status.
    EXPECT_TRUE(server_->wait_for_log("POST /auth/v1/signup 200")) << server_->log();
    EXPECT_TRUE(server_->wait_for_log("POST /auth/v1/token 200")) << server_->log();
    EXPECT_TRUE(server_->wait_for_log("POST /auth/v1/token 400")) << server_->log();
    // Taken after the three waits, so the lines of all these requests are in it; an earlier copy
    // could lack them and pass for that reason alone.
    const std::string log = server_->log();
    for (const std::string& secret :
         {std::string("correct horse"), std::string("wrong password here"),
          s.value("access_token", ""), s.value("refresh_token", ""), kAnonKey}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << "log holds a secret: " << secret;
    }
}

class ConfirmationTest : public ServerTest {
  protected:
    void SetUp() override { start({"--require-confirmation"}); }
};

TEST_F(ConfirmationTest, sign_up_returns_a_user_without_a_session_until_confirmed) {
    auto up = sign_up("later@example.com", "correct horse");
    ASSERT_TRUE(up && up->status == 200) << describe(up);
    const auto b = body_of(up);
    // Without a session the reply is the user object itself, so the e-mail is at the top level and
    // not under "user" as in AuthTest.
    EXPECT_FALSE(b.contains("access_token"));
    EXPECT_EQ(b.value("email", ""), "later@example.com");

    // The password is right, and the error code says so by differing from invalid_credentials: the
    // client can tell the user to confirm the address.
    auto early = sign_in("later@example.com", "correct horse");
    ASSERT_TRUE(early);
    EXPECT_EQ(early->status, 400);
    EXPECT_EQ(body_of(early).value("error_code", ""), "email_not_confirmed");

    // Confirmed by a separate command while the server runs; the same sign-in then succeeds
    // without a restart.
    const auto confirm = run_server_command(admin({"user", "confirm", "later@example.com"}));
    ASSERT_EQ(confirm.status, 0) << confirm.err;
    auto in = sign_in("later@example.com", "correct horse");
    EXPECT_TRUE(in && in->status == 200) << describe(in);
}

}  // namespace
}  // namespace tavaro::test
