/*
 * Gives a test its own database and runs SQL on it directly, on SQLite or PostgreSQL. The mode is
 * not stored: each check reads the environment again through info_dir, which also points libpq at
 * the password file. In PostgreSQL mode server_args makes the database and the secret on first
 * use, and query calls it too, so either may come first and both use one URI. Each SQL call opens
 * a connection of its own and returns rows as text.
 */
#include "server/test_database.h"

#include <fcntl.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace tavaro::test {

namespace {

// An empty path stands for SQLite mode, and a variable set to nothing counts as unset. The 0
// passed to setenv keeps a PGPASSFILE that is already there.
std::filesystem::path info_dir() {
    const char* v = std::getenv("TAVARO_TEST_POSTGRES");
    if (v == nullptr || *v == '\0') {
        return {};
    }
    // libpq finds the password there, in this process and in the servers
    // it starts (which inherit PGPASSFILE).
    const std::filesystem::path dir(v);
    ::setenv("PGPASSFILE", (dir / "pgpass").c_str(), 0);
    return dir;
}

// A missing file gives an empty string, not an error.
std::string read_line(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

std::string port() {
    return read_line(info_dir() / "port");
}

// The URI holds no password. Building it calls port, and so info_dir, which sets PGPASSFILE before
// libpq connects.
std::string admin_uri(const std::string& db) {
    return "postgresql://tavaro@127.0.0.1:" + port() + "/" + db;
}

}  // namespace

TestDatabase::TestDatabase(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}

bool TestDatabase::postgres_mode() {
    return !info_dir().empty();
}

std::string TestDatabase::postgres_unavailable() {
    const auto dir = info_dir();
    if (dir.empty()) {
        return "TAVARO_TEST_POSTGRES is not set: run these through ctest, which starts the test "
               "PostgreSQL server";
    }
    // Looked for before the port file, so a recorded reason wins over the general message below.
    if (std::filesystem::exists(dir / "unavailable")) {
        return read_line(dir / "unavailable");
    }
    if (!std::filesystem::exists(dir / "port")) {
        return "the test PostgreSQL server did not start (see the server_postgres_start test)";
    }
    return {};
}

std::string TestDatabase::postgres_password() {
    return read_line(info_dir() / "password");
}

std::string TestDatabase::create_postgres_database() {
    std::random_device rd;
    std::ostringstream name;
    // Two random numbers in hex keep apart the tests that share the server, and such a name needs
    // no quoting in SQL.
    name << "t_" << std::hex << rd() << rd();
    query_postgres(admin_uri("postgres"), "CREATE DATABASE " + name.str());
    return admin_uri(name.str());
}

std::vector<std::string> TestDatabase::server_args() {
    if (!postgres_mode()) {
        return {};
    }
    // An empty uri_ marks the first call; later calls return the same database.
    if (uri_.empty()) {
        uri_ = create_postgres_database();
        // The suites forge tokens with the data folder's server_secret, so
        // the shared secret is such a file.
        const auto secret = data_dir_ / "server_secret";
        // An existing secret is kept, since tokens signed with it would stop matching a new one.
        if (!std::filesystem::exists(secret)) {
            std::string bytes(32, '\0');
            std::random_device rd;
            for (auto& b : bytes) {
                b = static_cast<char>(rd() & 0xff);
            }
            // O_EXCL makes the open fail if the file has appeared since the check, instead of
            // overwriting it.
            const int fd = ::open(secret.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != 32) {
                throw std::runtime_error("cannot write " + secret.string());
            }
            ::close(fd);
        }
    }
    return {"--database", uri_, "--secret-file", (data_dir_ / "server_secret").string()};
}

std::vector<std::vector<std::string>> TestDatabase::query(const std::string& sql) {
    if (!postgres_mode()) {
        return query_sqlite(data_dir_ / "tavaro-server.db", sql);
    }
    // Called only for its effect of filling uri_, so a test may query before it starts a server.
    server_args();
    return query_postgres(uri_, sql);
}

std::vector<std::vector<std::string>> TestDatabase::query_sqlite(const std::filesystem::path& file,
                                                                 const std::string& sql) {
    sqlite3* db = nullptr;
    // Without SQLITE_OPEN_CREATE a missing file is an error, not a new empty database.
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + file.string());
    }
    // Another connection, such as the server's, may hold the lock; wait up to 10 seconds for it.
    sqlite3_busy_timeout(db, 10000);
    std::vector<std::vector<std::string>> rows;
    sqlite3_stmt* st = nullptr;
    const char* rest = sql.c_str();
    while (*rest != '\0') {
        // Compiles one statement and moves rest past it, so "A; B" runs both and their rows land
        // in one list.
        if (sqlite3_prepare_v2(db, rest, -1, &st, &rest) != SQLITE_OK) {
            const std::string why = sqlite3_errmsg(db);
            sqlite3_close(db);
            throw std::runtime_error("SQL failed: " + why);
        }
        // Only white space or a comment was left, which compiles to no statement.
        if (st == nullptr) {
            break;
        }
        int rc = 0;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int c = 0; c < sqlite3_column_count(st); ++c) {
                const auto* t = sqlite3_column_text(st, c);
                row.push_back(t ? reinterpret_cast<const char*>(t) : "<null>");
            }
            rows.push_back(std::move(row));
        }
        // Finalized before the result is checked, because sqlite3_close refuses to close while a
        // statement is open.
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE) {
            const std::string why = sqlite3_errmsg(db);
            sqlite3_close(db);
            throw std::runtime_error("SQL failed: " + why);
        }
    }
    sqlite3_close(db);
    return rows;
}

std::vector<std::vector<std::string>> TestDatabase::query_postgres(const std::string& uri,
                                                                   const std::string& sql) {
    PGconn* c = PQconnectdb(uri.c_str());
    if (PQstatus(c) != CONNECTION_OK) {
        // The message belongs to the connection, so it is copied before PQfinish frees it.
        const std::string why = PQerrorMessage(c);
        PQfinish(c);
        throw std::runtime_error("connecting to the test PostgreSQL failed: " + why);
    }
    // For several statements in one string PQexec returns the last result only, unlike
    // query_sqlite, which gathers the rows of all.
    PGresult* r = PQexec(c, sql.c_str());
    const auto status = PQresultStatus(r);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        const std::string why = PQerrorMessage(c);
        PQclear(r);
        PQfinish(c);
        throw std::runtime_error("SQL failed: " + why);
    }
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < PQntuples(r); ++i) {
        std::vector<std::string> row;
        for (int j = 0; j < PQnfields(r); ++j) {
            // PQgetvalue gives an empty string for NULL, so only PQgetisnull can tell the two
            // apart.
            row.push_back(PQgetisnull(r, i, j) ? "<null>" : PQgetvalue(r, i, j));
        }
        rows.push_back(std::move(row));
    }
    PQclear(r);
    PQfinish(c);
    return rows;
}

}  // namespace tavaro::test
