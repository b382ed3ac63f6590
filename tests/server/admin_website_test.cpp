/*
 * Drives a running server from two sides: HTTP requests as a visitor or app would send them, and
 * separate administration commands run against the same installation. AdminTest starts the server
 * before each test, and the tests check that what one side changes shows up on the other without a
 * restart. The startup test stands apart: it uses its own data folder, starts server processes
 * directly and expects them to refuse unsafe or malformed settings.
 */
#include "server/server_fixture.h"

namespace tavaro::test {
namespace {

class AdminTest : public ServerTest {
  protected:
    void SetUp() override { start(); }
};

TEST_F(AdminTest, user_add_list_and_remove_manage_accounts_the_server_accepts) {
    // The password is passed with a line end that must not become part of it: the sign-in below
    // works without one. The capitals in the address are likewise gone when it is used and listed.
    const auto added =
        run_server_command(admin({"user", "add", "Op@Example.com"}), "s3cret pass\n");
    ASSERT_EQ(added.status, 0) << added.err;

    auto in = sign_in("op@example.com", "s3cret pass");
    ASSERT_TRUE(in && in->status == 200) << describe(in);
    // Kept from before the removal, to show later that an issued token stops working.
    const std::string token = nlohmann::json::parse(in->body).value("access_token", "");

    const auto listed = run_server_command(admin({"user", "list"}));
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("op@example.com"), std::string::npos) << listed.out;
    // The one session is the sign-in above; adding the account opened none.
    EXPECT_NE(listed.out.find("sessions 1"), std::string::npos) << listed.out;
    EXPECT_EQ(listed.out.find("argon2"), std::string::npos) << "hashes are never printed";

    const auto again = run_server_command(admin({"user", "add", "op@example.com"}), "other pass\n");
    EXPECT_NE(again.status, 0);
    EXPECT_NE(again.err.find("already exists"), std::string::npos) << again.err;
    const auto weak = run_server_command(admin({"user", "add", "weak@example.com"}), "abc\n");
    EXPECT_NE(weak.status, 0);

    // Removal runs in its own process while the server is up, so the 401 below shows that the
    // server notices a change it did not make itself.
    const auto removed = run_server_command(admin({"user", "remove", "op@example.com"}));
    ASSERT_EQ(removed.status, 0) << removed.err;
    auto refused = chat(token, "after removal");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401) << "a removed user's tokens die with the account";
    auto gone = sign_in("op@example.com", "s3cret pass");
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->status, 400);
    // Removing an account that is already gone is a failure for the caller, not a silent success.
    EXPECT_NE(run_server_command(admin({"user", "remove", "op@example.com"})).status, 0);
}

TEST_F(AdminTest, release_json_is_served_from_the_data_folder_or_404) {
    auto absent = server_->client().Get("/release.json");
    ASSERT_TRUE(absent);
    EXPECT_EQ(absent->status, 404);

    const std::string release =
        R"({"version":"2.3","release_notes":["Faster start","Fixes"],"windows":{"url":""}})";
    // Written while the server runs, after a 404 for the same path, so neither the file nor its
    // absence may be remembered from startup. The body is compared byte for byte, which rules out
    // parsing and printing it again.
    write_file(data_ / "release.json", release);
    auto present = server_->client().Get("/release.json");
    ASSERT_TRUE(present && present->status == 200) << describe(present);
    EXPECT_EQ(present->body, release);
    EXPECT_EQ(present->get_header_value("Content-Type"), "application/json");
}

TEST_F(AdminTest, feedback_page_escapes_what_it_echoes_and_stores_submissions) {
    // The e-mail decodes to "><script>alert(1)</script>. Echoed as it is, the quote and bracket
    // would close the value attribute and start a script element, so both have to come back as
    // entities.
    auto page = server_->client().Get(
        "/feedback.html?platform=windows&email=%22%3E%3Cscript%3Ealert(1)%3C%2Fscript%3E");
    ASSERT_TRUE(page && page->status == 200) << describe(page);
    EXPECT_EQ(page->body.find("<script>"), std::string::npos) << page->body;
    EXPECT_NE(page->body.find("&quot;&gt;&lt;script&gt;"), std::string::npos) << page->body;
    EXPECT_NE(page->body.find("name=\"platform\" value=\"windows\""), std::string::npos);

    auto plain = server_->client().Get("/feedback.html?platform=windows&email=me%40example.com");
    ASSERT_TRUE(plain);
    EXPECT_NE(plain->body.find("value=\"me@example.com\""), std::string::npos) << plain->body;

    // In this encoding + is a space and %3C is <, so the message is "The pill <b>froze</b>". The
    // listing below shows it with its tags: escaping belongs to the HTML page and not to what is
    // stored.
    auto sent = server_->client().Post(
        "/feedback.html",
        "platform=windows&email=me%40example.com&message=The+pill+%3Cb%3Efroze%3C%2Fb%3E",
        "application/x-www-form-urlencoded");
    ASSERT_TRUE(sent && sent->status == 200) << describe(sent);
    EXPECT_NE(sent->body.find("Thank you"), std::string::npos);

    // The + decodes to one space, so the message is blank without being an empty string.
    auto empty = server_->client().Post("/feedback.html", "platform=windows&email=&message=+",
                                        "application/x-www-form-urlencoded");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->status, 400);

    const auto listed = run_server_command(admin({"feedback"}));
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("email=me@example.com"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("The pill <b>froze</b>"), std::string::npos) << listed.out;
}

// Text that is not UTF-8, or holds a NUL, is sent back in the form with a
// reason instead of being stored differently (or failing) per database.
TEST_F(AdminTest, feedback_that_is_not_text_comes_back_in_the_form) {
    // Multipart fields carry their bytes without percent-encoding, so broken sequences and NULs
    // arrive just as written here.
    auto post = [&](const std::string& message, const std::string& email = "me@example.com") {
        const httplib::MultipartFormDataItems items = {
            {"platform", "linux", "", ""}, {"email", email, "", ""}, {"message", message, "", ""}};
        return server_->client().Post("/feedback.html", items);
    };
    struct Case {
        const char* name;
        std::string message;
        std::string email;
        const char* echoed;
    };
    // Broken bytes are echoed as U+FFFD, which is EF BF BD in UTF-8, and a NUL is dropped: "kept",
    // NUL, "cut" comes back as "keptcut". Strings with a NUL give their length, 8 and 9, because a
    // plain literal would end at the NUL. The surrogate case checks just the first replacement, so
    // it does not fix how many the three bytes turn into.
    const std::vector<Case> cases = {
        {"Latin-1 bytes", "caf\xe9 froze", "me@example.com", "caf\xef\xbf\xbd froze"},
        {"a lone continuation byte", "ok \x80 then", "me@example.com", "ok \xef\xbf\xbd then"},
        {"an encoded surrogate", "x\xed\xa0\x80y", "me@example.com", "x\xef\xbf\xbd"},
        {"a NUL", std::string("kept\0cut", 8), "me@example.com", "keptcut"},
        {"a NUL in the e-mail", "fine", std::string("me@\0x.com", 9), "fine"},
    };
    for (const Case& c : cases) {
        auto res = post(c.message, c.email);
        ASSERT_TRUE(res) << c.name;
        EXPECT_EQ(res->status, 400) << c.name;
        EXPECT_NE(res->body.find("<form"), std::string::npos) << c.name;
        // In the last case the e-mail is at fault, yet the message must still be in the form, so
        // the user does not have to type it again.
        EXPECT_NE(res->body.find(c.echoed), std::string::npos) << c.name << ": " << res->body;
    }
    // Cut at the field limit without halving a character, and stored as sent.
    auto ok = post("\u0939\u093f\u0902\u0926\u0940 works", std::string(253, 'e') + "\u00e9x");
    ASSERT_TRUE(ok && ok->status == 200) << describe(ok);

    const auto listed = run_server_command(admin({"feedback"}));
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("\u0939\u093f\u0902\u0926\u0940 works"), std::string::npos)
        << listed.out;
    EXPECT_NE(listed.out.find("email=" + std::string(253, 'e') + "\u00e9\n"), std::string::npos)
        << listed.out;
    // Of this test's messages, the refused Latin-1 one held this word, so finding it would mean
    // that a refused submission was stored.
    EXPECT_EQ(listed.out.find("froze"), std::string::npos) << listed.out;
}

TEST(ServerStartup, refuses_a_secret_file_others_can_read_and_bad_options) {
    TempDir data;
    { ServerProcess first({"--data", data.path().string()}); }
    // The first server ran just for the block above and left this file behind. It is created with
    // mode 0600; adding one group bit is then enough to make the next start fail.
    const auto secret = data / "server_secret";
    EXPECT_EQ(std::filesystem::status(secret).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::filesystem::permissions(secret, std::filesystem::perms::group_read,
                                 std::filesystem::perm_options::add);
    EXPECT_THROW(ServerProcess({"--data", data.path().string()}), std::runtime_error);

    // Each start has to end with status 2: a malformed value, an unknown choice, an unknown
    // option, and a rate limit of zero, which is refused rather than accepted as a setting.
    for (const auto& args : std::vector<std::vector<std::string>>{{"--listen", "nonsense"},
                                                                  {"--llm-backend", "magic"},
                                                                  {"--frobnicate"},
                                                                  {"--chat-rate-limit", "0"}}) {
        EXPECT_EQ(run_server_command(args).status, 2) << args[0];
    }
}

}  // namespace
}  // namespace tavaro::test
