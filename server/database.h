#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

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

    bool operator==(const UserRecord&) const = default;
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

    bool operator==(const TelemetryEvent&) const = default;
};

struct FeedbackEntry {
    int64_t received_at = 0;
    std::string platform;
    std::string email;
    std::string message;

    bool operator==(const FeedbackEntry&) const = default;
};

// Every stored row, as the copy between two databases needs it: the keys
// and ids are kept so that copying the same source twice changes nothing.
struct DatabaseSnapshot {
    struct Session {
        std::string id;
        std::string user_id;
        int64_t created_at = 0;
        bool revoked = false;
    };
    struct RefreshToken {
        std::string token_hash;
        std::string session_id;
        int64_t created_at = 0;
        bool used = false;
    };
    struct Telemetry {
        int64_t id = 0;
        std::string user_id;
        TelemetryEvent event;  // user_email unused
    };
    struct Feedback {
        int64_t id = 0;
        FeedbackEntry entry;
    };
    std::vector<UserRecord> users;
    std::vector<Session> sessions;
    std::vector<RefreshToken> refresh_tokens;
    std::vector<Telemetry> telemetry;
    std::vector<Feedback> feedback;
};

// The server's state, shared by every instance that opens the same
// database: whatever two instances must agree on (accounts, sessions, the
// single use of refresh tokens, rate-limit windows) is decided here, never
// in one process's memory. Each multi-step operation is one transaction.
class Database {
  public:
    virtual ~Database() = default;

    // False when the e-mail is taken.
    virtual bool insert_user(const UserRecord& user) = 0;
    virtual std::optional<UserRecord> find_user_by_email(const std::string& email) = 0;
    virtual std::optional<UserRecord> find_user_by_id(const std::string& id) = 0;
    virtual std::vector<UserSummary> list_users() = 0;
    virtual bool remove_user(const std::string& email) = 0;
    virtual bool confirm_user(const std::string& email) = 0;
    // False when another account has `email` already.
    virtual bool change_email(const std::string& user_id, const std::string& email) = 0;

    virtual void create_session(const std::string& session_id, const std::string& user_id,
                                const std::string& refresh_hash, int64_t now) = 0;
    // The whole renewal at once: marks the old token used and stores the new
    // one, or revokes the session when the old one was spent. Two callers
    // with the same token, in any processes, never both get `rotated`.
    enum class RotateResult { rotated, not_found, reused, revoked };
    virtual RotateResult rotate_refresh_token(const std::string& old_hash,
                                              const std::string& new_hash, int64_t now,
                                              RefreshTokenRecord& out) = 0;
    virtual bool session_active(const std::string& session_id, const std::string& user_id) = 0;

    virtual void insert_telemetry(const std::string& user_id, const TelemetryEvent& ev) = 0;
    virtual std::vector<TelemetryEvent> latest_telemetry(int limit) = 0;

    virtual void insert_feedback(const FeedbackEntry& entry) = 0;
    virtual std::vector<FeedbackEntry> latest_feedback(int limit) = 0;

    // Sliding windows of hits per key (times in Unix milliseconds, since
    // instances on several machines share no other clock). admit_hit counts
    // the hit only when fewer than `limit` are live, atomically; otherwise it
    // returns false with the time the oldest live hit expires.
    virtual bool admit_hit(const std::string& key, int limit, int64_t window_ms, int64_t now_ms,
                           int64_t& retry_at_ms) = 0;
    // The live hits of a key without adding one, and the earliest expiry.
    virtual int count_hits(const std::string& key, int64_t now_ms, int64_t& first_expiry_ms) = 0;
    virtual void add_hit(const std::string& key, int64_t window_ms, int64_t now_ms) = 0;

    virtual DatabaseSnapshot snapshot() = 0;
    // Adds the rows that are not there yet, in one transaction, and returns
    // how many it added. A session whose user is missing (or a token whose
    // session is) is left out rather than failing the whole copy.
    virtual size_t import_snapshot(const DatabaseSnapshot& rows) = 0;
};

// The schema version this build writes; a database with a newer one is
// refused at start.
constexpr int kSchemaVersion = 2;

// What --database names: "sqlite:PATH" or a "postgresql://" (or
// "postgres://") URI. The URI must carry no password: libpq reads it from
// PGPASSWORD or a .pgpass file. Throws DatabaseError with the reason.
struct DatabaseLocation {
    enum class Kind { sqlite, postgresql };
    Kind kind = Kind::sqlite;
    std::string target;  // the file, or the URI as given
};
DatabaseLocation parse_database_location(const std::string& text);

// Opens (and migrates) the database; an empty location is the SQLite file of
// the data folder.
std::unique_ptr<Database> open_database(const std::string& location,
                                        const std::filesystem::path& data_dir);

}  // namespace tavaro::server
