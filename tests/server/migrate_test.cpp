#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "server/server_process.h"
#include "server/test_database.h"
#include "support/temp_dir.h"

namespace tavaro::test {
namespace {

const std::string kAnonKey = "tavaro-local-development-anon-key";

// Every table that holds data, with an order that both backends agree on.
const char* const kTables[] = {
    "SELECT id, email, password_hash, created_at, confirmed FROM users ORDER BY id",
    "SELECT id, user_id, created_at, revoked FROM sessions ORDER BY id",
    "SELECT token_hash, session_id, created_at, used FROM refresh_tokens ORDER BY token_hash",
    ("SELECT id, received_at, user_id, event, details, app_version, os_type, mode "
     "FROM telemetry ORDER BY id"),
    "SELECT id, received_at, platform, email, message FROM feedback ORDER BY id",
};

nlohmann::json body_of(const httplib::Result& res) {
    return res ? nlohmann::json::parse(res->body, nullptr, false) : nlohmann::json();
}

class MigrateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const auto why = TestDatabase::postgres_unavailable(); !why.empty()) {
            GTEST_SKIP() << why;
        }
    }

    static httplib::Result auth(const ServerProcess& s, const std::string& path,
                                const nlohmann::json& body) {
        return s.client().Post(path, {{"apikey", kAnonKey}}, body.dump(), "application/json");
    }
    static httplib::Result post_json(const ServerProcess& s, const std::string& path,
                                     const std::string& token, const std::string& body) {
        return s.client().Post(path, {{"Authorization", "Bearer " + token}}, body,
                               "application/json");
    }

    void expect_same_rows(const std::string& uri) {
        for (const char* sql : kTables) {
            const auto from = TestDatabase::query_sqlite(sqlite_file(), sql);
            const auto to = TestDatabase::query_postgres(uri, sql);
            EXPECT_FALSE(from.empty()) << "the fixture left a table empty: " << sql;
            ASSERT_EQ(from.size(), to.size()) << sql;
            for (size_t i = 0; i < from.size(); ++i) {
                EXPECT_EQ(from[i], to[i]) << sql << ", row " << i;
            }
        }
    }

    std::filesystem::path sqlite_file() const { return data_ / "tavaro-server.db"; }

    TempDir data_;
};

TEST_F(MigrateTest, copies_a_populated_sqlite_server_row_by_row_and_a_second_run_adds_nothing) {
    std::string kept_access, kept_refresh;
    {
        ServerProcess s({"--data", data_.path().string()});
        for (const char* email : {"ann@example.com", "bob@example.com", "cy@example.com"}) {
            auto up = auth(s, "/auth/v1/signup",
                           {{"email", email}, {"password", "pass " + std::string(email)}});
            ASSERT_TRUE(up && up->status == 200) << describe(up);
        }
        // A renewed session (one used token), a revoked one (a reused
        // token), and one left as it is.
        auto in = auth(s, "/auth/v1/token?grant_type=password",
                       {{"email", "ann@example.com"}, {"password", "pass ann@example.com"}});
        ASSERT_TRUE(in && in->status == 200);
        auto renewed = auth(s, "/auth/v1/token?grant_type=refresh_token",
                            {{"refresh_token", body_of(in).value("refresh_token", "")}});
        ASSERT_TRUE(renewed && renewed->status == 200);
        kept_access = body_of(renewed).value("access_token", "");
        kept_refresh = body_of(renewed).value("refresh_token", "");
        auto bob = auth(s, "/auth/v1/token?grant_type=password",
                        {{"email", "bob@example.com"}, {"password", "pass bob@example.com"}});
        const std::string bob_refresh = body_of(bob).value("refresh_token", "");
        auth(s, "/auth/v1/token?grant_type=refresh_token", {{"refresh_token", bob_refresh}});
        auth(s, "/auth/v1/token?grant_type=refresh_token", {{"refresh_token", bob_refresh}});

        for (const char* ev : {R"({"event":"dictation","mode":"clean","details":"ok"})",
                               R"({"event":"audio_empty","app_version":"2.2","os_type":"linux"})",
                               R"({"event":"naïve ünïcode ✓","details":"quote ' and \" and ;"})"}) {
            auto t = post_json(s, "/telemetry", kept_access, ev);
            ASSERT_TRUE(t && t->status == 204) << describe(t);
        }
        for (const char* form : {"platform=windows&email=me%40example.com&message=It+froze",
                                 "platform=linux&email=&message=%E2%82%B9+10+lakh"}) {
            auto f = s.client().Post("/feedback.html", form, "application/x-www-form-urlencoded");
            ASSERT_TRUE(f && f->status == 200) << describe(f);
        }
        const auto removed = run_server_command(
            {"--data", data_.path().string(), "user", "remove", "cy@example.com"});
        ASSERT_EQ(removed.status, 0) << removed.err;
    }

    const std::string uri = TestDatabase::create_postgres_database();
    const std::vector<std::string> migrate = {"migrate", "--from",
                                              "sqlite:" + sqlite_file().string(), "--to", uri};
    const auto first = run_server_command(migrate);
    ASSERT_EQ(first.status, 0) << first.err;
    expect_same_rows(uri);

    const auto again = run_server_command(migrate);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.out.find("copied 0 rows"), std::string::npos) << again.out;
    expect_same_rows(uri);

    // The copy is a working server: the old session, passwords and ids carry
    // on, and new rows do not collide with copied ones.
    ServerProcess pg({"--data", data_.path().string(), "--database", uri, "--secret-file",
                      (data_ / "server_secret").string()});
    auto chat = post_json(pg, "/chat-en", kept_access,
                          R"({"model":"groq-primary","messages":[{"role":"user","content":"x"}]})");
    EXPECT_TRUE(chat && chat->status == 200) << describe(chat);
    auto renewed =
        auth(pg, "/auth/v1/token?grant_type=refresh_token", {{"refresh_token", kept_refresh}});
    EXPECT_TRUE(renewed && renewed->status == 200) << describe(renewed);
    auto bob = auth(pg, "/auth/v1/token?grant_type=password",
                    {{"email", "bob@example.com"}, {"password", "pass bob@example.com"}});
    EXPECT_TRUE(bob && bob->status == 200) << describe(bob);
    auto t = post_json(pg, "/telemetry", kept_access, R"({"event":"after_move"})");
    EXPECT_TRUE(t && t->status == 204) << describe(t);
    const auto ids = TestDatabase::query_postgres(uri, "SELECT MAX(id) FROM telemetry");
    EXPECT_EQ(ids[0][0], "4");
}

TEST_F(MigrateTest, refuses_a_missing_source_a_password_on_the_command_line_and_collisions) {
    const std::string uri = TestDatabase::create_postgres_database();
    const auto missing = run_server_command(
        {"migrate", "--from", "sqlite:" + (data_ / "nothing.db").string(), "--to", uri});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("does not exist"), std::string::npos) << missing.err;

    for (const std::string& with_password :
         {std::string("postgresql://tavaro:s3cret@127.0.0.1/db"),
          std::string("postgresql://127.0.0.1/db?user=tavaro&password=s3cret")}) {
        const auto refused = run_server_command(
            {"migrate", "--from", "sqlite:" + sqlite_file().string(), "--to", with_password});
        EXPECT_EQ(refused.status, 2) << with_password;
        EXPECT_NE(refused.err.find("must not contain a password"), std::string::npos)
            << refused.err;
        EXPECT_EQ(refused.err.find("s3cret"), std::string::npos) << "echoed the password";
    }

    // The same e-mail already in the target under another id.
    for (const auto& [data, label] :
         {std::pair{data_.path(), "source"}, std::pair{data_.path() / "pg", "target"}}) {
        std::vector<std::string> args = {"--data", data.string()};
        if (std::string(label) == "target") {
            args.insert(args.end(), {"--database", uri});
        }
        args.insert(args.end(), {"user", "add", "same@example.com"});
        const auto added = run_server_command(args, "a password\n");
        ASSERT_EQ(added.status, 0) << label << ": " << added.err;
    }
    const auto collided =
        run_server_command({"migrate", "--from", "sqlite:" + sqlite_file().string(), "--to", uri});
    EXPECT_EQ(collided.status, 1);
    EXPECT_NE(collided.err.find("nothing was copied"), std::string::npos) << collided.err;
    EXPECT_EQ(TestDatabase::query_postgres(uri, "SELECT COUNT(*) FROM users")[0][0], "1");
}

// An older server kept invalid UTF-8 and NULs in SQLite; PostgreSQL takes
// neither, so the copy repairs them instead of failing half way.
TEST_F(MigrateTest, text_an_older_server_stored_broken_arrives_repaired) {
    {
        ServerProcess s({"--data", data_.path().string()});
        auto up = auth(s, "/auth/v1/signup",
                       {{"email", "old@example.com"}, {"password", "correct horse"}});
        ASSERT_TRUE(up && up->status == 200) << describe(up);
        auto t = post_json(s, "/telemetry", body_of(up).value("access_token", ""),
                           R"({"event":"paste_error","details":"placeholder"})");
        ASSERT_TRUE(t && t->status == 204) << describe(t);
        auto f = s.client().Post("/feedback.html", "platform=linux&email=&message=placeholder",
                                 "application/x-www-form-urlencoded");
        ASSERT_TRUE(f && f->status == 200) << describe(f);
    }
    // "caf" and a Latin-1 e-acute; "kept", NUL, "cut".
    TestDatabase::query_sqlite(sqlite_file(),
                               "UPDATE telemetry SET details = CAST(X'636166e9' AS TEXT)");
    TestDatabase::query_sqlite(sqlite_file(),
                               "UPDATE feedback SET message = CAST(X'6b65707400637574' AS TEXT)");

    const std::string uri = TestDatabase::create_postgres_database();
    const auto copied =
        run_server_command({"migrate", "--from", "sqlite:" + sqlite_file().string(), "--to", uri});
    ASSERT_EQ(copied.status, 0) << copied.err;
    EXPECT_EQ(TestDatabase::query_postgres(uri, "SELECT details FROM telemetry").at(0).at(0),
              "caf\uFFFD");
    EXPECT_EQ(TestDatabase::query_postgres(uri, "SELECT message FROM feedback").at(0).at(0),
              "keptcut");
}

TEST(PostgresPassword, comes_from_pgpassword_before_the_pgpass_file) {
    if (const auto why = TestDatabase::postgres_unavailable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    TempDir data;
    TestDatabase db(data.path());
    auto args = db.server_args();
    args.insert(args.begin(), {"--data", data.path().string()});
    try {
        ServerProcess wrong(args, {"PGPASSWORD=not-the-password"});
        ADD_FAILURE() << "started with a wrong PGPASSWORD";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("password authentication failed"), std::string::npos)
            << e.what();
        EXPECT_EQ(std::string(e.what()).find("not-the-password"), std::string::npos)
            << "the password reached the log";
    }
    ServerProcess right(args, {"PGPASSWORD=" + TestDatabase::postgres_password()});
    auto h = right.client().Get("/health");
    EXPECT_TRUE(h && h->status == 200) << describe(h);
}

TEST(PostgresConnections, connections_the_database_closed_are_replaced_without_failing_requests) {
    if (const auto why = TestDatabase::postgres_unavailable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    TempDir data;
    TestDatabase db(data.path());
    auto args = db.server_args();
    const std::string uri = args[1];
    args.insert(args.begin(), {"--data", data.path().string()});
    ServerProcess s(args);
    const std::string signup = R"({"email":"kept@example.com","password":"correct horse"})";
    auto up =
        s.client().Post("/auth/v1/signup", {{"apikey", kAnonKey}}, signup, "application/json");
    ASSERT_TRUE(up && up->status == 200) << describe(up);
    const std::string access = body_of(up).value("access_token", "");

    // What a restart of PostgreSQL or an administrator does to the server's
    // idle connections; the requests after it must not see it.
    const std::string of_server =
        " FROM pg_stat_activity WHERE application_name = 'tavaro-server' AND datname = "
        "current_database()";
    const auto ended =
        TestDatabase::query_postgres(uri, "SELECT pg_terminate_backend(pid)" + of_server);
    ASSERT_FALSE(ended.empty()) << "the server held no connection to end";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (TestDatabase::query_postgres(uri, "SELECT COUNT(*)" + of_server)[0][0] != "0") {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the connections did not end";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    auto in = s.client().Post("/auth/v1/token?grant_type=password", {{"apikey", kAnonKey}}, signup,
                              "application/json");
    EXPECT_TRUE(in && in->status == 200) << describe(in);
    auto t = s.client().Post("/telemetry", {{"Authorization", "Bearer " + access}},
                             R"({"event":"after_reconnect"})", "application/json");
    EXPECT_TRUE(t && t->status == 204) << describe(t);
}

}  // namespace
}  // namespace tavaro::test
