#include "server/database.h"

#include <sqlite3.h>

namespace tavaro::server {

class Database::Statement final {
  public:
    Statement(sqlite3* db, const char* sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
            throw DatabaseError(std::string("preparing a statement failed: ") + sqlite3_errmsg(db));
        }
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int index, const std::string& text) {
        check(sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                                SQLITE_TRANSIENT));
        return *this;
    }
    Statement& bind(int index, int64_t value) {
        check(sqlite3_bind_int64(stmt_, index, value));
        return *this;
    }
    // True while there is a row to read.
    bool step() {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) {
            return true;
        }
        if (rc == SQLITE_DONE) {
            return false;
        }
        throw DatabaseError(std::string("database statement failed: ") + sqlite3_errmsg(db_));
    }
    // Runs a statement that may violate a uniqueness constraint; false then.
    bool step_unique() {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_DONE) {
            return true;
        }
        if (rc == SQLITE_CONSTRAINT) {
            return false;
        }
        throw DatabaseError(std::string("database statement failed: ") + sqlite3_errmsg(db_));
    }
    std::string text(int col) const {
        const auto* p = sqlite3_column_text(stmt_, col);
        return p ? std::string(reinterpret_cast<const char*>(p),
                               static_cast<size_t>(sqlite3_column_bytes(stmt_, col)))
                 : std::string();
    }
    int64_t integer(int col) const { return sqlite3_column_int64(stmt_, col); }

  private:
    void check(int rc) {
        if (rc != SQLITE_OK) {
            throw DatabaseError(std::string("binding a parameter failed: ") + sqlite3_errmsg(db_));
        }
    }
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

namespace {

UserRecord read_user(const auto& st) {
    UserRecord u;
    u.id = st.text(0);
    u.email = st.text(1);
    u.password_hash = st.text(2);
    u.created_at = st.integer(3);
    u.confirmed = st.integer(4) != 0;
    return u;
}

}  // namespace

Database::Database(const std::filesystem::path& file) {
    const int rc = sqlite3_open_v2(
        file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
        nullptr);
    if (rc != SQLITE_OK) {
        const std::string why = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        sqlite3_close(db_);
        throw DatabaseError("opening " + file.string() + " failed: " + why);
    }
    sqlite3_busy_timeout(db_, 5000);
    try {
        exec("PRAGMA foreign_keys = ON");
        exec("PRAGMA journal_mode = WAL");
        migrate();
    } catch (...) {
        sqlite3_close(db_);
        throw;
    }
}

Database::~Database() {
    sqlite3_close(db_);
}

void Database::exec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        std::string why = err ? err : sqlite3_errmsg(db_);
        sqlite3_free(err);
        throw DatabaseError("database command failed: " + why);
    }
}

void Database::migrate() {
    exec(R"sql(
CREATE TABLE IF NOT EXISTS users (
  id TEXT PRIMARY KEY,
  email TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  confirmed INTEGER NOT NULL DEFAULT 1
);
CREATE TABLE IF NOT EXISTS sessions (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  created_at INTEGER NOT NULL,
  revoked INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS refresh_tokens (
  token_hash TEXT PRIMARY KEY,
  session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  created_at INTEGER NOT NULL,
  used INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS refresh_tokens_session ON refresh_tokens(session_id);
CREATE TABLE IF NOT EXISTS telemetry (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  received_at INTEGER NOT NULL,
  user_id TEXT,
  event TEXT NOT NULL,
  details TEXT NOT NULL,
  app_version TEXT NOT NULL,
  os_type TEXT NOT NULL,
  mode TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS feedback (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  received_at INTEGER NOT NULL,
  platform TEXT NOT NULL,
  email TEXT NOT NULL,
  message TEXT NOT NULL
);
)sql");
}

bool Database::insert_user(const UserRecord& u) {
    std::lock_guard lock(mutex_);
    Statement st(db_,
                 "INSERT INTO users (id, email, password_hash, created_at, confirmed) "
                 "VALUES (?1, ?2, ?3, ?4, ?5)");
    st.bind(1, u.id).bind(2, u.email).bind(3, u.password_hash).bind(4, u.created_at);
    st.bind(5, static_cast<int64_t>(u.confirmed ? 1 : 0));
    return st.step_unique();
}

std::optional<UserRecord> Database::find_user_by_email(const std::string& email) {
    std::lock_guard lock(mutex_);
    Statement st(db_,
                 "SELECT id, email, password_hash, created_at, confirmed FROM users "
                 "WHERE email = ?1");
    st.bind(1, email);
    if (!st.step()) {
        return std::nullopt;
    }
    return read_user(st);
}

std::optional<UserRecord> Database::find_user_by_id(const std::string& id) {
    std::lock_guard lock(mutex_);
    Statement st(db_,
                 "SELECT id, email, password_hash, created_at, confirmed FROM users WHERE id = ?1");
    st.bind(1, id);
    if (!st.step()) {
        return std::nullopt;
    }
    return read_user(st);
}

std::vector<UserSummary> Database::list_users() {
    std::lock_guard lock(mutex_);
    Statement st(db_,
                 "SELECT u.id, u.email, u.password_hash, u.created_at, u.confirmed, "
                 "(SELECT COUNT(*) FROM sessions s WHERE s.user_id = u.id AND s.revoked = 0) "
                 "FROM users u ORDER BY u.created_at, u.email");
    std::vector<UserSummary> out;
    while (st.step()) {
        UserSummary s;
        s.user = read_user(st);
        s.user.password_hash.clear();
        s.active_sessions = static_cast<int>(st.integer(5));
        out.push_back(std::move(s));
    }
    return out;
}

bool Database::remove_user(const std::string& email) {
    std::lock_guard lock(mutex_);
    Statement st(db_, "DELETE FROM users WHERE email = ?1");
    st.bind(1, email);
    st.step();
    return sqlite3_changes(db_) > 0;
}

bool Database::confirm_user(const std::string& email) {
    std::lock_guard lock(mutex_);
    Statement st(db_, "UPDATE users SET confirmed = 1 WHERE email = ?1");
    st.bind(1, email);
    st.step();
    return sqlite3_changes(db_) > 0;
}

void Database::create_session(const std::string& session_id, const std::string& user_id,
                              const std::string& refresh_hash, int64_t now) {
    std::lock_guard lock(mutex_);
    exec("BEGIN IMMEDIATE");
    try {
        Statement s(db_, "INSERT INTO sessions (id, user_id, created_at) VALUES (?1, ?2, ?3)");
        s.bind(1, session_id).bind(2, user_id).bind(3, now);
        s.step();
        Statement t(db_,
                    "INSERT INTO refresh_tokens (token_hash, session_id, created_at) "
                    "VALUES (?1, ?2, ?3)");
        t.bind(1, refresh_hash).bind(2, session_id).bind(3, now);
        t.step();
        exec("COMMIT");
    } catch (...) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

Database::RotateResult Database::rotate_refresh_token(const std::string& old_hash,
                                                      const std::string& new_hash, int64_t now,
                                                      RefreshTokenRecord& out) {
    std::lock_guard lock(mutex_);
    exec("BEGIN IMMEDIATE");
    try {
        Statement q(db_,
                    "SELECT r.session_id, s.user_id, r.used, s.revoked FROM refresh_tokens r "
                    "JOIN sessions s ON s.id = r.session_id WHERE r.token_hash = ?1");
        q.bind(1, old_hash);
        RotateResult result = RotateResult::rotated;
        if (!q.step()) {
            result = RotateResult::not_found;
        } else {
            out.session_id = q.text(0);
            out.user_id = q.text(1);
            out.used = q.integer(2) != 0;
            out.session_revoked = q.integer(3) != 0;
            if (out.session_revoked) {
                result = RotateResult::revoked;
            } else if (out.used) {
                // A spent token coming back means two parties hold it: end the
                // session for both.
                Statement r(db_, "UPDATE sessions SET revoked = 1 WHERE id = ?1");
                r.bind(1, out.session_id);
                r.step();
                result = RotateResult::reused;
            } else {
                Statement u(db_, "UPDATE refresh_tokens SET used = 1 WHERE token_hash = ?1");
                u.bind(1, old_hash);
                u.step();
                Statement i(db_,
                            "INSERT INTO refresh_tokens (token_hash, session_id, created_at) "
                            "VALUES (?1, ?2, ?3)");
                i.bind(1, new_hash).bind(2, out.session_id).bind(3, now);
                i.step();
            }
        }
        exec("COMMIT");
        return result;
    } catch (...) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

bool Database::session_active(const std::string& session_id, const std::string& user_id) {
    std::lock_guard lock(mutex_);
    Statement st(db_,
                 "SELECT 1 FROM sessions s JOIN users u ON u.id = s.user_id "
                 "WHERE s.id = ?1 AND s.user_id = ?2 AND s.revoked = 0 AND u.confirmed = 1");
    st.bind(1, session_id).bind(2, user_id);
    return st.step();
}

void Database::insert_telemetry(const std::string& user_id, const TelemetryEvent& ev) {
    std::lock_guard lock(mutex_);
    Statement st(db_,
                 "INSERT INTO telemetry (received_at, user_id, event, details, app_version, "
                 "os_type, mode) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    st.bind(1, ev.received_at).bind(2, user_id).bind(3, ev.event).bind(4, ev.details);
    st.bind(5, ev.app_version).bind(6, ev.os_type).bind(7, ev.mode);
    st.step();
}

std::vector<TelemetryEvent> Database::latest_telemetry(int limit) {
    std::lock_guard lock(mutex_);
    Statement st(db_,
                 "SELECT t.received_at, COALESCE(u.email, ''), t.event, t.details, "
                 "t.app_version, t.os_type, t.mode FROM telemetry t "
                 "LEFT JOIN users u ON u.id = t.user_id ORDER BY t.id DESC LIMIT ?1");
    st.bind(1, static_cast<int64_t>(limit));
    std::vector<TelemetryEvent> out;
    while (st.step()) {
        out.push_back({st.integer(0), st.text(1), st.text(2), st.text(3), st.text(4), st.text(5),
                       st.text(6)});
    }
    return out;
}

void Database::insert_feedback(const FeedbackEntry& e) {
    std::lock_guard lock(mutex_);
    Statement st(db_,
                 "INSERT INTO feedback (received_at, platform, email, message) "
                 "VALUES (?1, ?2, ?3, ?4)");
    st.bind(1, e.received_at).bind(2, e.platform).bind(3, e.email).bind(4, e.message);
    st.step();
}

std::vector<FeedbackEntry> Database::latest_feedback(int limit) {
    std::lock_guard lock(mutex_);
    Statement st(db_,
                 "SELECT received_at, platform, email, message FROM feedback "
                 "ORDER BY id DESC LIMIT ?1");
    st.bind(1, static_cast<int64_t>(limit));
    std::vector<FeedbackEntry> out;
    while (st.step()) {
        out.push_back({st.integer(0), st.text(1), st.text(2), st.text(3)});
    }
    return out;
}

}  // namespace tavaro::server
