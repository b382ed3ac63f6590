#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tavaro::test {

// Where a test's server keeps its state. Under ctest, the `postgres.` copy
// of the suites runs with TAVARO_TEST_POSTGRES naming the folder that
// tests/server/postgres-cluster.sh filled; then every test gets a new,
// empty database on that private PostgreSQL server. Otherwise it is the
// SQLite file of the test's data folder.
class TestDatabase final {
  public:
    // `data_dir` is the test's data folder (for SQLite, and for the shared
    // signing secret).
    explicit TestDatabase(std::filesystem::path data_dir);

    static bool postgres_mode();
    // Empty when PostgreSQL can be used; else why not (to skip with).
    static std::string postgres_unavailable();

    // Creates a new database on the test PostgreSQL server; its URI.
    static std::string create_postgres_database();
    static std::string postgres_password();

    // The server's options for this database: none for SQLite; --database
    // and --secret-file for PostgreSQL, which needs a shared secret.
    std::vector<std::string> server_args();

    // Runs SQL on the database directly and returns the rows, each value as
    // text ("<null>" for NULL), for assertions below the HTTP surface.
    std::vector<std::vector<std::string>> query(const std::string& sql);

    // For the migration tests: SQL on any SQLite file or PostgreSQL URI.
    static std::vector<std::vector<std::string>> query_sqlite(const std::filesystem::path& file,
                                                              const std::string& sql);
    static std::vector<std::vector<std::string>> query_postgres(const std::string& uri,
                                                                const std::string& sql);

  private:
    std::filesystem::path data_dir_;
    std::string uri_;  // PostgreSQL only; created on first use
};

}  // namespace tavaro::test
