#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace tavaro::server {

class DatabaseError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct UserRecord {
    std::string id;
    std::string email;
    std::string password_hash;
    int64_t created_at = 0;
    bool confirmed = false;
};

struct UserSummary {
    UserRecord user;
    int active_sessions = 0;
};

// A refresh token looked up by its hash, with the state of its session.
struct RefreshTokenRecord {
    std::string session_id;
    std::string user_id;
    bool used = false;
    bool session_revoked = false;
};

struct TelemetryEvent {
    int64_t received_at = 0;
    std::string user_email;
    std::string event;
    std::string details;
    std::string app_version;
    std::string os_type;
    std::string mode;
};

struct FeedbackEntry {
    int64_t received_at = 0;
    std::string platform;
    std::string email;
    std::string message;
};

// The server's state in one SQLite file. Every statement is prepared with
// bound parameters; one connection is shared by the request threads and
// guarded by a mutex, so multi-step operations are atomic for this process.
// Other processes (the administration commands) meet it through SQLite's
// own locking with a busy timeout.
class Database final {
  public:
    explicit Database(const std::filesystem::path& file);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // False when the e-mail is taken.
    bool insert_user(const UserRecord& user);
    std::optional<UserRecord> find_user_by_email(const std::string& email);
    std::optional<UserRecord> find_user_by_id(const std::string& id);
    std::vector<UserSummary> list_users();
    bool remove_user(const std::string& email);
    bool confirm_user(const std::string& email);

    void create_session(const std::string& session_id, const std::string& user_id,
                        const std::string& refresh_hash, int64_t now);
    // The whole renewal in one transaction: marks the old token used and
    // stores the new one, or revokes the session when the old one was spent.
    enum class RotateResult { rotated, not_found, reused, revoked };
    RotateResult rotate_refresh_token(const std::string& old_hash, const std::string& new_hash,
                                      int64_t now, RefreshTokenRecord& out);
    bool session_active(const std::string& session_id, const std::string& user_id);

    void insert_telemetry(const std::string& user_id, const TelemetryEvent& ev);
    std::vector<TelemetryEvent> latest_telemetry(int limit);

    void insert_feedback(const FeedbackEntry& entry);
    std::vector<FeedbackEntry> latest_feedback(int limit);

  private:
    class Statement;
    void exec(const char* sql);
    void migrate();

    std::mutex mutex_;
    sqlite3* db_ = nullptr;
};

}  // namespace tavaro::server
