/*
 * Runs real tavaro-server processes and checks what they must agree on through their database,
 * signing secret and schema version. Most of the two-instance tests act on one server and look for
 * the effect on the other, so state kept in one process alone would make them fail. A flood test
 * on a single instance checks that excess sign-ins are refused while health requests still get
 * answers. The schema tests stop the server, alter the database directly and start it again. Tests
 * built on the fixture return early when it has left server_ empty.
 */
#include <atomic>
#include <fstream>
#include <latch>
#include <optional>
#include <thread>

#include "server/server_fixture.h"

namespace tavaro::test {
namespace {

// A body that is not JSON gives a discarded value instead of an exception. Calling value() on
// that, or on the null returned for a failed request, throws, so callers check the response first.
nlohmann::json body_of(const httplib::Result& res) {
    return res ? nlohmann::json::parse(res->body, nullptr, false) : nlohmann::json();
}

// Without an address the X-Real-IP header is left out. It is meant for servers started with
// --client-address-header X-Real-IP, where it lets one test machine pose as many clients.
httplib::Result post_auth(const ServerProcess& server, const std::string& path,
                          const nlohmann::json& body, const std::string& address = "") {
    auto cli = server.client();
    httplib::Headers h = {{"apikey", kAnonKey}};
    if (!address.empty()) {
        h.emplace("X-Real-IP", address);
    }
    return cli.Post(path, h, body.dump(), "application/json");
}

// The Retry-After header as a number; 0 when it is missing.
int retry_after(const httplib::Result& r) {
    // A failed request also yields 0, so the lower bounds the tests put on the wait fail as plain
    // expectations.
    const std::string v = r ? r->get_header_value("Retry-After") : std::string();
    return v.empty() ? 0 : std::stoi(v);
}

httplib::Result renew_on(const ServerProcess& server, const std::string& refresh_token) {
    return post_auth(server, "/auth/v1/token?grant_type=refresh_token",
                     {{"refresh_token", refresh_token}});
}

httplib::Result sign_in_on(const ServerProcess& server, const std::string& email,
                           const std::string& password, const std::string& address = "") {
    return post_auth(server, "/auth/v1/token?grant_type=password",
                     {{"email", email}, {"password", password}}, address);
}

httplib::Result chat_on(const ServerProcess& server, const std::string& token) {
    // The extra braces around the message make "messages" an array with one object in it; without
    // them it would be the object itself.
    const nlohmann::json body = {
        {"model", "groq-primary"},
        {"messages", {{{"role", "user"}, {"content", "<raw_transcript>hi</raw_transcript>"}}}}};
    auto cli = server.client();
    return cli.Post("/chat-en", {{"Authorization", "Bearer " + token}}, body.dump(),
                    "application/json");
}

// Two instances on one database (one SQLite file, or one PostgreSQL
// database), as behind a load balancer: server_ is A, second_ is B.
class SharedDatabaseTest : public ServerTest {
  protected:
    // Both instances get the same extra options, so a limit has the same value on each. A starts
    // first, and B is started only if A is there.
    void start_both(const std::vector<std::string>& extra = {}) {
        start(extra);
        if (server_) {
            second_ = std::make_unique<ServerProcess>(server_args(extra));
        }
    }
    // Being a member of the derived class, it is destroyed before the members of ServerTest, so B
    // has stopped by the time those go.
    std::unique_ptr<ServerProcess> second_;
};

TEST_F(SharedDatabaseTest, a_session_opened_on_one_instance_lives_on_the_other) {
    start_both();
    if (!server_) {
        return;
    }
    const auto s = new_session("both@example.com");
    // B has not seen this session before, so it can renew the token only from what the database
    // holds.
    auto renewed = renew_on(*second_, s.value("refresh_token", ""));
    ASSERT_TRUE(renewed && renewed->status == 200) << describe(renewed);
    const auto s2 = body_of(renewed);
    // The access token issued by B must be accepted by A as well as by B itself.
    for (const ServerProcess* instance : {server_.get(), second_.get()}) {
        auto c = chat_on(*instance, s2.value("access_token", ""));
        EXPECT_TRUE(c && c->status == 200) << describe(c);
    }
    // And back: the token B issued renews on A.
    auto back = renew_on(*server_, s2.value("refresh_token", ""));
    EXPECT_TRUE(back && back->status == 200) << describe(back);
}

TEST_F(SharedDatabaseTest, one_refresh_token_raced_on_both_instances_succeeds_once) {
    start_both();
    if (!server_) {
        return;
    }
    new_session("race@example.com");
    // Several rounds: a single one could happen to arrive one after the other.
    for (int round = 0; round < 8; ++round) {
        // Each round needs a new sign-in, because the reuse in the round before has ended that
        // session.
        auto in = sign_in("race@example.com", "correct horse");
        ASSERT_TRUE(in && in->status == 200) << describe(in);
        const std::string token = body_of(in).value("refresh_token", "");

        std::optional<httplib::Result> results[2];
        // Each racer builds its client first and then waits for the other, so that the two
        // requests leave as close together as possible.
        std::latch go(2);
        auto racer = [&](int i, const ServerProcess* instance) {
            auto cli = instance->client();
            go.arrive_and_wait();
            // Each thread writes its own slot, and the slots are read only after both joins.
            results[i] =
                cli.Post("/auth/v1/token?grant_type=refresh_token", {{"apikey", kAnonKey}},
                         nlohmann::json{{"refresh_token", token}}.dump(), "application/json");
        };
        std::thread a(racer, 0, server_.get());
        std::thread b(racer, 1, second_.get());
        a.join();
        b.join();

        // Holds the index of the instance that renewed, or -1 while there is none. If A answers
        // 200 and B 400, it ends as 0; with two successes the second one finds 0 here and the
        // expectation fails.
        int won = -1;
        for (int i = 0; i < 2; ++i) {
            const httplib::Result& r = *results[i];
            ASSERT_TRUE(r) << describe(r);
            if (r->status == 200) {
                EXPECT_EQ(won, -1) << "two successes for one refresh token in round " << round;
                won = i;
            } else {
                // The loser must be told that the token was already used, not just that it is
                // invalid.
                EXPECT_EQ(r->status, 400) << describe(r);
                EXPECT_EQ(body_of(r).value("error_code", ""), "refresh_token_already_used")
                    << describe(r);
            }
        }
        // Must stop the test here, since won is used as an index into results just below.
        ASSERT_NE(won, -1) << "neither instance renewed in round " << round;
        // The reuse ended the session, so the winner's new tokens are dead too.
        const auto winner = body_of(*results[won]);
        // The two checks are split over the instances: B must refuse the winner's refresh token
        // and A its access token, whichever of them issued the pair.
        auto after = renew_on(*second_, winner.value("refresh_token", ""));
        ASSERT_TRUE(after);
        EXPECT_EQ(after->status, 400);
        auto c = chat_on(*server_, winner.value("access_token", ""));
        ASSERT_TRUE(c);
        EXPECT_EQ(c->status, 401);
    }
}

TEST_F(SharedDatabaseTest, the_chat_rate_limit_counts_requests_on_both_instances) {
    start_both({"--chat-rate-limit", "3", "--chat-rate-window", "3600"});
    if (!server_) {
        return;
    }
    const std::string token = new_session("limited@example.com").value("access_token", "");
    // A, B and A again use up the limit of three. Counted per process, A would stand at two and B
    // at one, and the next request on either would still pass.
    for (const ServerProcess* instance : {server_.get(), second_.get(), server_.get()}) {
        auto c = chat_on(*instance, token);
        ASSERT_TRUE(c && c->status == 200) << describe(c);
    }
    for (const ServerProcess* instance : {second_.get(), server_.get()}) {
        auto over = chat_on(*instance, token);
        ASSERT_TRUE(over);
        EXPECT_EQ(over->status, 429) << describe(over);
        // Nearly the whole window of 3600 s must remain; the bound leaves 100 s for the test
        // itself to run.
        EXPECT_GE(retry_after(over), 3500);
    }
    // Another user has a window of their own.
    const std::string other = new_session("other@example.com").value("access_token", "");
    auto c = chat_on(*second_, other);
    EXPECT_TRUE(c && c->status == 200) << describe(c);
}

TEST_F(SharedDatabaseTest, a_user_removed_through_one_instance_is_refused_by_the_other_at_once) {
    start_both();
    if (!server_) {
        return;
    }
    const auto s = new_session("leaving@example.com");
    // Shows that the token worked on B before the removal, and gives B the chance to remember the
    // user, so that the 401 below proves a new check.
    auto before = chat_on(*second_, s.value("access_token", ""));
    ASSERT_TRUE(before && before->status == 200) << describe(before);

    // The removal runs in a process of its own. B gets no request about it and can learn of it
    // only through the database.
    const auto removed = run_server_command(admin({"user", "remove", "leaving@example.com"}));
    ASSERT_EQ(removed.status, 0) << removed.err;

    auto c = chat_on(*second_, s.value("access_token", ""));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->status, 401);
    auto r = renew_on(*second_, s.value("refresh_token", ""));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    auto in = sign_in_on(*second_, "leaving@example.com", "correct horse");
    ASSERT_TRUE(in);
    // The error code is the one a wrong password gets, so the answer does not tell that the
    // account is gone.
    EXPECT_EQ(body_of(in).value("error_code", ""), "invalid_credentials");
}

TEST_F(SharedDatabaseTest, sign_in_attempt_limits_hold_across_instances_per_e_mail_and_address) {
    // Three limits are set apart so that each can be reached alone: 3 failures for an e-mail from
    // one address, 6 failures for an e-mail in total, and 8 attempts from one address, all within
    // 600 s.
    start_both({"--client-address-header", "X-Real-IP", "--sign-in-failure-limit", "3",
                "--sign-in-email-ceiling", "6", "--sign-in-limit", "8", "--sign-in-window", "600"});
    if (!server_) {
        return;
    }
    ASSERT_EQ(sign_up("guarded@example.com", "correct horse")->status, 200);

    // Wrong passwords for one e-mail from one address, on both instances:
    // that address waits, even with the right password.
    const ServerProcess* order[] = {server_.get(), second_.get(), server_.get()};
    for (int i = 0; i < 3; ++i) {
        // A wrong password within the limit is answered as such; only the attempts after the third
        // failure are slowed down.
        auto r = sign_in_on(*order[i], "guarded@example.com", "wrong horse", "10.0.0.1");
        ASSERT_TRUE(r);
        EXPECT_EQ(body_of(r).value("error_code", ""), "invalid_credentials") << describe(r);
    }
    // These two refusals must not count towards the e-mail's ceiling: 3 failures and 2 refusals
    // would make 5, and the spread guesses below would be cut off before their third.
    for (const ServerProcess* instance : {second_.get(), server_.get()}) {
        auto slowed = sign_in_on(*instance, "guarded@example.com", "correct horse", "10.0.0.1");
        ASSERT_TRUE(slowed);
        EXPECT_EQ(slowed->status, 429) << describe(slowed);
        EXPECT_EQ(body_of(slowed).value("error_code", ""), "over_request_rate_limit");
        const int retry = retry_after(slowed);
        EXPECT_GE(retry, 1);
        EXPECT_LE(retry, 600);
    }
    // The owner elsewhere is not locked out by someone else's guesses.
    auto owner = sign_in_on(*second_, "guarded@example.com", "correct horse", "10.0.1.1");
    // This success must not clear the e-mail's count either, or the ceiling check further down
    // would not be met.
    EXPECT_TRUE(owner && owner->status == 200) << describe(owner);

    // A guess spread over many addresses meets the e-mail's own ceiling,
    // counted on both instances.
    for (int i = 0; i < 3; ++i) {
        // Each guess comes from a new address, so none of them reaches the limit of 3. Together
        // with the first three failures they make 6, the ceiling.
        auto r = sign_in_on(i % 2 ? *second_ : *server_, "guarded@example.com", "wrong horse",
                            "10.0.2." + std::to_string(i + 1));
        ASSERT_TRUE(r);
        EXPECT_EQ(body_of(r).value("error_code", ""), "invalid_credentials") << describe(r);
    }
    // A correct password from an address not used before is still refused, which leaves the
    // e-mail's ceiling as the only limit that can apply.
    auto ceiling = sign_in_on(*server_, "guarded@example.com", "correct horse", "10.0.3.1");
    ASSERT_TRUE(ceiling);
    EXPECT_EQ(ceiling->status, 429) << describe(ceiling);
    EXPECT_GE(retry_after(ceiling), 1);

    // One address: eight attempts in the window, whatever the e-mails and
    // instances; the ninth waits; another address does not.
    ASSERT_EQ(sign_up("second@example.com", "correct horse")->status, 200);
    // Successful sign-ins count here too: four go to each instance, so neither alone has seen the
    // eight that the address is allowed.
    for (int i = 0; i < 8; ++i) {
        auto r = sign_in_on(i % 2 ? *second_ : *server_, "second@example.com", "correct horse",
                            "192.0.2.7");
        ASSERT_TRUE(r && r->status == 200) << i << ": " << describe(r);
    }
    auto over = sign_in_on(*second_, "second@example.com", "correct horse", "192.0.2.7");
    ASSERT_TRUE(over);
    EXPECT_EQ(over->status, 429) << describe(over);
    EXPECT_GE(retry_after(over), 1);
    // The same account signs in from another address, which shows that the ninth attempt was held
    // back for its address and not for its e-mail.
    auto elsewhere = sign_in_on(*server_, "second@example.com", "correct horse", "192.0.2.8");
    EXPECT_TRUE(elsewhere && elsewhere->status == 200) << describe(elsewhere);
}

class SignInFloodTest : public ServerTest {};

TEST_F(SignInFloodTest, a_flood_is_answered_with_429_and_health_keeps_answering) {
    // One worker and a queue of two hold far fewer sign-ins than the 24 sent at once in a round,
    // so some must be turned away.
    start({"--client-address-header", "X-Real-IP", "--hash-workers", "1", "--hash-queue", "2"});
    if (!server_) {
        return;
    }
    ASSERT_EQ(sign_up("flood@example.com", "correct horse")->status, 200);
    constexpr int kClients = 24;
    int ok = 0;
    int refused = 0;
    int health_ok = 0;
    int health_total = 0;
    // Each round sends kClients sign-ins at once from as many addresses, so
    // only the hashing cap can refuse them; a loaded machine may spread one
    // round out, so a few rounds are allowed until the cap shows.
    for (int round = 0; round < 5 && refused == 0; ++round) {
        // The vector has its full size before any thread starts, so each client fills its own
        // element and nothing is moved meanwhile.
        std::vector<std::optional<httplib::Result>> results(kClients);
        // Counts the 24 clients and the health thread. The number must match the threads that wait
        // on it, or they all block for good.
        std::latch go(kClients + 1);
        std::atomic<bool> done{false};
        std::vector<std::thread> clients;
        for (int i = 0; i < kClients; ++i) {
            clients.emplace_back([&, i] {
                // Round and client number both go into the address, so no address comes twice,
                // even across rounds.
                const std::string address =
                    "10." + std::to_string(round) + ".0." + std::to_string(i + 1);
                auto cli = server_->client();
                httplib::Headers h = {{"apikey", kAnonKey}, {"X-Real-IP", address}};
                const auto body = nlohmann::json{
                    {"email", "flood@example.com"},
                    {"password",
                     "correct horse"}}.dump();
                // The client and the body are ready before the wait, so that little but the
                // request itself follows the release.
                go.arrive_and_wait();
                results[i] =
                    cli.Post("/auth/v1/token?grant_type=password", h, body, "application/json");
            });
        }
        // The health counters are plain integers: only this thread changes them, and the test
        // reads them after joining it.
        std::thread health([&] {
            auto cli = server_->client();
            go.arrive_and_wait();
            while (!done) {
                auto h = cli.Get("/health");
                ++health_total;
                health_ok += (h && h->status == 200) ? 1 : 0;
            }
        });
        for (auto& t : clients) {
            t.join();
        }
        // Set only after all clients have joined, so the health requests cover the whole flood.
        done = true;
        health.join();
        for (const auto& slot : results) {
            const httplib::Result& r = *slot;
            // Each sign-in must get an answer; a dropped connection is not an accepted way to
            // refuse one.
            ASSERT_TRUE(r) << describe(r);
            if (r->status == 200) {
                ++ok;
            } else {
                ASSERT_EQ(r->status, 429) << describe(r);
                EXPECT_EQ(body_of(r).value("error_code", ""), "over_request_rate_limit");
                EXPECT_EQ(r->get_header_value("Retry-After"), "1");
                ++refused;
            }
        }
    }
    // Both outcomes are required: a cap that never refuses and one that lets nobody in would each
    // fail.
    EXPECT_GT(refused, 0) << "the hashing cap never refused a sign-in";
    EXPECT_GT(ok, 0) << "the cap refused every sign-in";
    EXPECT_GT(health_total, 0);
    EXPECT_EQ(health_ok, health_total) << "/health failed during the flood";
    // Refused work costs nothing lasting: the next sign-in goes through.
    auto after = sign_in("flood@example.com", "correct horse");
    EXPECT_TRUE(after && after->status == 200) << describe(after);
}

TEST(SigningSecret, comes_from_the_environment_or_a_file_and_is_required_on_postgresql) {
    TempDir data;
    const std::vector<std::string> args = {"--data", data.path().string()};
    const std::string shared = "TAVARO_SERVER_SECRET=" + std::string(48, 'k');
    std::string access;
    {
        // The inner scopes stop each server before the next one starts on the same data folder.
        ServerProcess s(args, {shared});
        auto up = s.client().Post("/auth/v1/signup", {{"apikey", kAnonKey}},
                                  R"({"email":"env@example.com","password":"correct horse"})",
                                  "application/json");
        ASSERT_TRUE(up && up->status == 200) << describe(up);
        access = body_of(up).value("access_token", "");
    }
    EXPECT_FALSE(std::filesystem::exists(data / "server_secret"))
        << "a shared secret must not be replaced by one of the data folder";
    {
        // A new process with the same secret must accept the old token, so its validity does not
        // hang on the process that issued it.
        ServerProcess same(args, {shared});
        auto c = chat_on(same, access);
        EXPECT_TRUE(c && c->status == 200) << describe(c);
    }
    {
        ServerProcess other(args, {"TAVARO_SERVER_SECRET=" + std::string(48, 'x')});
        auto c = chat_on(other, access);
        ASSERT_TRUE(c);
        EXPECT_EQ(c->status, 401) << "a token signed with another secret was accepted";
    }
    // A text file holding the same secret is the same key.
    const auto file = data / "shared-secret";
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // server reads it. The newline must not become part of the key, since the token was signed
    // with the 48 characters alone.
    std::ofstream(file) << std::string(48, 'k') << "\n";
    // Only the owner may have access here, because a file that its group can read is refused
    // further down.
    std::filesystem::permissions(
        file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    {
        auto with_file = args;
        with_file.insert(with_file.end(), {"--secret-file", file.string()});
        // No secret is passed in the environment, so the file is what has to make the old token
        // valid.
        ServerProcess from_file(with_file);
        auto c = chat_on(from_file, access);
        EXPECT_TRUE(c && c->status == 200) << describe(c);
    }

    EXPECT_THROW(ServerProcess(args, {"TAVARO_SERVER_SECRET=too-short"}), std::runtime_error);
    // Adds group read and keeps the rest, so the same file that worked a moment ago is now refused
    // for its mode alone.
    std::filesystem::permissions(file, std::filesystem::perms::group_read,
                                 std::filesystem::perm_options::add);
    auto readable = args;
    readable.insert(readable.end(), {"--secret-file", file.string()});
    // The braces are needed: with parentheses this statement would declare a variable named
    // readable.
    EXPECT_THROW(ServerProcess{readable}, std::runtime_error);
    // Instances on PostgreSQL must share a secret, so none is made up there.
    auto pg = args;
    pg.insert(pg.end(), {"--database", "postgresql://tavaro@127.0.0.1:1/none"});
    // Nothing has to listen at the database address: the error must name the option for the
    // secret, not a failed connection. The try block is there to look at that text, which includes
    // the server's log.
    try {
        ServerProcess refused(pg);
        ADD_FAILURE() << "started on PostgreSQL without a shared secret";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("--secret-file"), std::string::npos) << e.what();
    }
}

class DatabaseSchemaTest : public ServerTest {};

TEST_F(DatabaseSchemaTest, a_schema_newer_than_the_server_knows_is_refused_at_start) {
    start();
    if (!server_) {
        return;
    }
    new_session("kept@example.com");
    server_->stop();
    const auto version = database_.query("SELECT version FROM schema_version");
    ASSERT_EQ(version.size(), 1u);
    // This is the version a new database gets. When the server's schema gains a step, this and the
    // other expectations of "2" below change with it.
    EXPECT_EQ(version[0][0], "2");

    // Starting again on the same schema keeps the data.
    start();
    auto in = sign_in("kept@example.com", "correct horse");
    EXPECT_TRUE(in && in->status == 200) << describe(in);
    server_->stop();

    database_.query("UPDATE schema_version SET version = 99");
    try {
        ServerProcess newer(server_args());
        ADD_FAILURE() << "a server started on schema version 99";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("schema version 99"), std::string::npos) << e.what();
    }
    // The administration command opens the same database and must refuse it too, with exit status
    // 1 and the reason on standard error.
    const auto listed = run_server_command(admin({"user", "list"}));
    EXPECT_EQ(listed.status, 1);
    EXPECT_NE(listed.err.find("newer than this server knows"), std::string::npos) << listed.err;
}

TEST_F(DatabaseSchemaTest, a_migration_that_fails_half_way_leaves_the_schema_as_it_was) {
    start();
    if (!server_) {
        return;
    }
    new_session("kept@example.com");
    server_->stop();
    // Back to version 1, with an index that takes the name the step to
    // version 2 gives its second index: the step's first statements run,
    // its last one fails.
    database_.query("DROP TABLE rate_hits");
    // The version makes the server run the step again, and the dropped table gives the step's
    // first statements something to create.
    database_.query("UPDATE schema_version SET version = 1");
    database_.query("CREATE TABLE blocker (x INTEGER)");
    database_.query("CREATE INDEX rate_hits_expiry ON blocker (x)");

    EXPECT_THROW(ServerProcess{server_args()}, std::runtime_error);
    // The version must still be 1, or the next start would take the unfinished step for done.
    EXPECT_EQ(database_.query("SELECT version FROM schema_version"),
              (std::vector<std::vector<std::string>>{{"1"}}));
    // The query is expected to throw because the table must not exist: what the failed step had
    // created has to be rolled back.
    EXPECT_THROW(database_.query("SELECT COUNT(*) FROM rate_hits"), std::runtime_error)
        << "the failed step's table was left behind";

    // Once the obstacle is gone the same step goes through, data intact.
    database_.query("DROP TABLE blocker");
    // Dropping the table also removed its index, so the name the step needs is free again.
    start();
    auto in = sign_in("kept@example.com", "correct horse");
    EXPECT_TRUE(in && in->status == 200) << describe(in);
    server_->stop();
    EXPECT_EQ(database_.query("SELECT version FROM schema_version")[0][0], "2");
}

TEST_F(DatabaseSchemaTest, a_sqlite_file_from_before_schema_versions_is_adopted) {
    if (TestDatabase::postgres_mode()) {
        GTEST_SKIP() << "only SQLite files predate schema versions";
    }
    // No server runs yet; the command itself sets up the database. The password arrives as a line
    // on standard input, and the sign-in below uses it without the newline.
    const auto added =
        run_server_command(admin({"user", "add", "old@example.com"}), "older pass\n");
    ASSERT_EQ(added.status, 0) << added.err;
    // What a file written before versions were kept looks like.
    database_.query("DROP TABLE schema_version; DROP TABLE rate_hits");

    start();
    auto in = sign_in("old@example.com", "older pass");
    EXPECT_TRUE(in && in->status == 200) << describe(in);
    server_->stop();
    // The adopted file must end at the same version as a new one, with the old user still able to
    // sign in.
    EXPECT_EQ(database_.query("SELECT version FROM schema_version")[0][0], "2");
}

}  // namespace
}  // namespace tavaro::test
