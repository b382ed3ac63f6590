#include <sqlite3.h>

#include <mutex>

#include "server/database_backends.h"

namespace tavaro::server {

namespace {

// Owns one prepared statement for the length of a scope. Parameters are numbered from 1 and result
// columns from 0, as SQLite has it. Errors become DatabaseError with the connection's latest
// message, which is why the connection must not be used by another thread in between.
class Statement final {
  public:
    Statement(sqlite3* db, const char* sql) : db_(db) {
        // On failure SQLite leaves stmt_ null, so nothing leaks although the destructor does not
        // run for a constructor that throws. Only the first statement in the text is compiled;
        // scripts of several go through exec().
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
            throw DatabaseError(std::string("preparing a statement failed: ") + sqlite3_errmsg(db));
        }
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int index, const std::string& text) {
        // SQLITE_TRANSIENT makes SQLite copy the text, so the string may go away before step().
        // The explicit length keeps text with embedded zero bytes whole.
        check(sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                                SQLITE_TRANSIENT));
        return *this;
    }
    Statement& bind(int index, int64_t value) {
        check(sqlite3_bind_int64(stmt_, index, value));
        return *this;
    }
    // With this overload beside the int64_t one, a plain int is ambiguous, hence the casts at the
    // callers. Pass text as std::string: a string literal would convert to bool and be stored as
    // 1.
    Statement& bind(int index, bool value) { return bind(index, static_cast<int64_t>(value)); }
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
        // The result is the primary code, which covers every kind of constraint. A foreign key or
        // NOT NULL violation would therefore give false as well, so use this only where a
        // duplicate is the one violation to expect.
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
        // The pointer belongs to SQLite and lasts only until the next step or finalize, so the
        // bytes are copied out. NULL reads as an empty string; use null() where the difference
        // matters.
        const auto* p = sqlite3_column_text(stmt_, col);
        return p ? std::string(reinterpret_cast<const char*>(p),
                               static_cast<size_t>(sqlite3_column_bytes(stmt_, col)))
                 : std::string();
    }
    // NULL reads as 0, which live_hits() relies on when there is no expiry to report.
    int64_t integer(int col) const { return sqlite3_column_int64(stmt_, col); }
    bool null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

  private:
    void check(int rc) {
        if (rc != SQLITE_OK) {
            throw DatabaseError(std::string("binding a parameter failed: ") + sqlite3_errmsg(db_));
        }
    }
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

// Reads by position: a query must select id, email, password_hash, created_at and confirmed first,
// in this order. Further columns may follow, as the session count in list_users() does.
UserRecord read_user(const Statement& st) {
    UserRecord u;
    u.id = st.text(0);
    u.email = st.text(1);
    u.password_hash = st.text(2);
    u.created_at = st.integer(3);
    u.confirmed = st.integer(4) != 0;
    return u;
}

// Index = the version a step brings the schema to, minus one. Version 1 is
// the schema from before versions were kept, so its statements tolerate
// tables that are already there.
const char* const kMigrations[] = {
    R"sql(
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
)sql",
    R"sql(
CREATE TABLE rate_hits (
  key TEXT NOT NULL,
  expires_ms INTEGER NOT NULL
);
CREATE INDEX rate_hits_key ON rate_hits(key, expires_ms);
CREATE INDEX rate_hits_expiry ON rate_hits(expires_ms);
)sql",
};
// migrate() indexes the array up to kSchemaVersion, so a new step and a higher version must come
// together. Steps are appended; an existing database does not run an earlier one again.
static_assert(std::size(kMigrations) == kSchemaVersion);

// One connection shared by the request threads and guarded by a mutex, so
// multi-step operations are atomic for this process; other processes (a
// second instance, the administration commands) meet it through SQLite's
// own locking: every write transaction is BEGIN IMMEDIATE, with a busy
// timeout.
class SqliteDatabase final : public Database {
  public:
    explicit SqliteDatabase(const std::filesystem::path& file) {
        const int rc = sqlite3_open_v2(
            file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
            nullptr);
        if (rc != SQLITE_OK) {
            // SQLite usually hands back a connection even when opening fails, and it must still be
            // closed. The message is copied first because it lives inside that connection.
            const std::string why = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
            sqlite3_close(db_);
            throw DatabaseError("opening " + file.string() + " failed: " + why);
        }
        sqlite3_busy_timeout(db_, 10000);
        // The destructor does not run when the constructor throws, so the connection is closed by
        // hand.
        try {
            exec("PRAGMA foreign_keys = ON");
            // With a write-ahead log, readers in other processes can go on while one process
            // writes.
            exec("PRAGMA journal_mode = WAL");
            migrate();
        } catch (...) {
            sqlite3_close(db_);
            throw;
        }
    }
    // Statements live only inside the methods, so none is left open that would make SQLite refuse
    // the close.
    ~SqliteDatabase() override { sqlite3_close(db_); }
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    // Returns false when the id or the e-mail is already taken. The constraint decides, not a
    // lookup beforehand, so two processes adding the same e-mail cannot both succeed.
    bool insert_user(const UserRecord& u) override {
        std::lock_guard lock(mutex_);
        Statement st(db_,
                     "INSERT INTO users (id, email, password_hash, created_at, confirmed) "
                     "VALUES (?1, ?2, ?3, ?4, ?5)");
        st.bind(1, u.id).bind(2, u.email).bind(3, u.password_hash).bind(4, u.created_at);
        st.bind(5, u.confirmed);
        return st.step_unique();
    }

    std::optional<UserRecord> find_user_by_email(const std::string& email) override {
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

    std::optional<UserRecord> find_user_by_id(const std::string& id) override {
        std::lock_guard lock(mutex_);
        Statement st(
            db_, "SELECT id, email, password_hash, created_at, confirmed FROM users WHERE id = ?1");
        st.bind(1, id);
        if (!st.step()) {
            return std::nullopt;
        }
        return read_user(st);
    }

    // The subquery counts sessions not revoked, giving 0 for a user who has none instead of
    // dropping the user from the list.
    std::vector<UserSummary> list_users() override {
        std::lock_guard lock(mutex_);
        Statement st(db_,
                     "SELECT u.id, u.email, u.password_hash, u.created_at, u.confirmed, "
                     "(SELECT COUNT(*) FROM sessions s WHERE s.user_id = u.id AND s.revoked = 0) "
                     "FROM users u ORDER BY u.created_at, u.email");
        std::vector<UserSummary> out;
        while (st.step()) {
            UserSummary s;
            s.user = read_user(st);
            // Selected only to keep the column order of read_user(); the hash does not leave with
            // the list.
            s.user.password_hash.clear();
            s.active_sessions = static_cast<int>(st.integer(5));
            out.push_back(std::move(s));
        }
        return out;
    }

    // Deleting the user also deletes the sessions and, through them, the refresh tokens. Telemetry
    // has no foreign key to users, so its rows stay and latest_telemetry() shows them with an
    // empty e-mail.
    bool remove_user(const std::string& email) override {
        std::lock_guard lock(mutex_);
        Statement st(db_, "DELETE FROM users WHERE email = ?1");
        st.bind(1, email);
        st.step();
        // Counts the rows of the latest statement on this connection, so it must be read before
        // mutex_ is released. Rows deleted by the cascade are not included.
        return sqlite3_changes(db_) > 0;
    }

    bool confirm_user(const std::string& email) override {
        std::lock_guard lock(mutex_);
        Statement st(db_, "UPDATE users SET confirmed = 1 WHERE email = ?1");
        st.bind(1, email);
        st.step();
        // SQLite counts matched rows even when the value stays the same, so confirming a confirmed
        // user again gives true; false means no such e-mail.
        return sqlite3_changes(db_) > 0;
    }

    // False means that another user holds the e-mail. An id that matches nobody updates no row and
    // still gives true.
    bool change_email(const std::string& user_id, const std::string& email) override {
        std::lock_guard lock(mutex_);
        Statement st(db_, "UPDATE users SET email = ?2 WHERE id = ?1");
        st.bind(1, user_id).bind(2, email);
        return st.step_unique();
    }

    void create_session(const std::string& session_id, const std::string& user_id,
                        const std::string& refresh_hash, int64_t now) override {
        std::lock_guard lock(mutex_);
        // The session goes in first because the token row refers to it. Together in one
        // transaction, no session is left without its first token. An unknown user_id breaks the
        // foreign key, which throws and undoes both.
        transaction([&] {
            Statement s(db_, "INSERT INTO sessions (id, user_id, created_at) VALUES (?1, ?2, ?3)");
            s.bind(1, session_id).bind(2, user_id).bind(3, now);
            s.step();
            Statement t(db_,
                        "INSERT INTO refresh_tokens (token_hash, session_id, created_at) "
                        "VALUES (?1, ?2, ?3)");
            t.bind(1, refresh_hash).bind(2, session_id).bind(3, now);
            t.step();
        });
    }

    // Exchanges a refresh token for a new one within the same session. Lookup and update share one
    // write transaction, so of two requests with the same token only one finds it unused. `out`
    // holds the state before the exchange and is left untouched on not_found.
    RotateResult rotate_refresh_token(const std::string& old_hash, const std::string& new_hash,
                                      int64_t now, RefreshTokenRecord& out) override {
        std::lock_guard lock(mutex_);
        RotateResult result = RotateResult::rotated;
        transaction([&] {
            Statement q(db_,
                        "SELECT r.session_id, s.user_id, r.used, s.revoked FROM refresh_tokens r "
                        "JOIN sessions s ON s.id = r.session_id WHERE r.token_hash = ?1");
            q.bind(1, old_hash);
            // Outcomes travel in `result` and not as exceptions: returning from the body commits,
            // while throwing would undo the revocation made below for a reused token.
            if (!q.step()) {
                result = RotateResult::not_found;
                return;
            }
            out.session_id = q.text(0);
            out.user_id = q.text(1);
            out.used = q.integer(2) != 0;
            out.session_revoked = q.integer(3) != 0;
            // Tested before `used`, so any token of an ended session reports revoked. For example,
            // A is exchanged for B; A comes again and gives reused, ending the session; B then
            // gives revoked.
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
                // The old row is marked and kept, not deleted, because a later use of it could
                // otherwise not be told from an unknown token.
                Statement u(db_, "UPDATE refresh_tokens SET used = 1 WHERE token_hash = ?1");
                u.bind(1, old_hash);
                u.step();
                Statement i(db_,
                            "INSERT INTO refresh_tokens (token_hash, session_id, created_at) "
                            "VALUES (?1, ?2, ?3)");
                i.bind(1, new_hash).bind(2, out.session_id).bind(3, now);
                i.step();
            }
        });
        return result;
    }

    // True only when the session exists, belongs to this user and is not revoked, and the user is
    // confirmed. It is read afresh on each call, so a revocation or a removed user takes effect at
    // the next check.
    bool session_active(const std::string& session_id, const std::string& user_id) override {
        std::lock_guard lock(mutex_);
        Statement st(db_,
                     "SELECT 1 FROM sessions s JOIN users u ON u.id = s.user_id "
                     "WHERE s.id = ?1 AND s.user_id = ?2 AND s.revoked = 0 AND u.confirmed = 1");
        st.bind(1, session_id).bind(2, user_id);
        return st.step();
    }

    void insert_telemetry(const std::string& user_id, const TelemetryEvent& ev) override {
        std::lock_guard lock(mutex_);
        Statement st(db_,
                     "INSERT INTO telemetry (received_at, user_id, event, details, app_version, "
                     "os_type, mode) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
        st.bind(1, ev.received_at).bind(2, user_id).bind(3, ev.event).bind(4, ev.details);
        st.bind(5, ev.app_version).bind(6, ev.os_type).bind(7, ev.mode);
        st.step();
    }

    std::vector<TelemetryEvent> latest_telemetry(int limit) override {
        std::lock_guard lock(mutex_);
        Statement st(db_,
                     "SELECT t.received_at, COALESCE(u.email, ''), t.event, t.details, "
                     "t.app_version, t.os_type, t.mode FROM telemetry t "
                     "LEFT JOIN users u ON u.id = t.user_id ORDER BY t.id DESC LIMIT ?1");
        // A negative limit means no limit to SQLite. Ordering by id gives the newest insert first,
        // even if the clock behind received_at was set back.
        st.bind(1, static_cast<int64_t>(limit));
        std::vector<TelemetryEvent> out;
        while (st.step()) {
            // Filled by position, so the order of the columns must follow the fields of
            // TelemetryEvent. The second one carries the e-mail here, not the user id.
            out.push_back({st.integer(0), st.text(1), st.text(2), st.text(3), st.text(4),
                           st.text(5), st.text(6)});
        }
        return out;
    }

    void insert_feedback(const FeedbackEntry& e) override {
        std::lock_guard lock(mutex_);
        Statement st(db_,
                     "INSERT INTO feedback (received_at, platform, email, message) "
                     "VALUES (?1, ?2, ?3, ?4)");
        st.bind(1, e.received_at).bind(2, e.platform).bind(3, e.email).bind(4, e.message);
        st.step();
    }

    std::vector<FeedbackEntry> latest_feedback(int limit) override {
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

    // Sliding window with one row per admitted hit. With a limit of 2 and a window of 1000 ms,
    // hits at 0 and 400 are admitted; one at 700 is refused with a retry at 1000, when the first
    // has lapsed. Counting and inserting share a write transaction, so several instances cannot
    // together exceed the limit.
    bool admit_hit(const std::string& key, int limit, int64_t window_ms, int64_t now_ms,
                   int64_t& retry_at_ms) override {
        std::lock_guard lock(mutex_);
        bool admitted = false;
        transaction([&] {
            forget_expired(key, now_ms);
            int64_t first = 0;
            if (live_hits(key, now_ms, first) >= limit) {
                // A refused hit is not recorded, so asking again during the wait does not lengthen
                // it. retry_at_ms is set only on this path.
                retry_at_ms = first;
                return;
            }
            insert_hit(key, now_ms + window_ms);
            admitted = true;
        });
        return admitted;
    }

    // Only reads: expired rows are filtered out by the query and left for a later write to delete,
    // so no write lock is taken.
    int count_hits(const std::string& key, int64_t now_ms, int64_t& first_expiry_ms) override {
        std::lock_guard lock(mutex_);
        return live_hits(key, now_ms, first_expiry_ms);
    }

    // Records without testing a limit, for callers that learn only afterwards that an attempt must
    // count. They compare the number from count_hits() themselves.
    void add_hit(const std::string& key, int64_t window_ms, int64_t now_ms) override {
        std::lock_guard lock(mutex_);
        transaction([&] {
            forget_expired(key, now_ms);
            insert_hit(key, now_ms + window_ms);
        });
    }

    DatabaseSnapshot snapshot() override {
        std::lock_guard lock(mutex_);
        DatabaseSnapshot out;
        // One read transaction, so that the tables agree with each other.
        exec("BEGIN");
        // A plain BEGIN takes no write lock, so other processes can still write meanwhile; what
        // they commit after the first SELECT does not show up here. Unlike list_users(), the copy
        // includes the password hashes, and also revoked sessions and used tokens.
        try {
            Statement u(db_,
                        "SELECT id, email, password_hash, created_at, confirmed FROM users "
                        "ORDER BY id");
            while (u.step()) {
                out.users.push_back(read_user(u));
            }
            Statement s(db_, "SELECT id, user_id, created_at, revoked FROM sessions ORDER BY id");
            while (s.step()) {
                out.sessions.push_back({s.text(0), s.text(1), s.integer(2), s.integer(3) != 0});
            }
            Statement r(db_,
                        "SELECT token_hash, session_id, created_at, used FROM refresh_tokens "
                        "ORDER BY token_hash");
            while (r.step()) {
                out.refresh_tokens.push_back(
                    {r.text(0), r.text(1), r.integer(2), r.integer(3) != 0});
            }
            Statement t(db_,
                        "SELECT id, received_at, user_id, event, details, app_version, os_type, "
                        "mode FROM telemetry ORDER BY id");
            while (t.step()) {
                // The user id goes into its own field, so that an import can restore it; the
                // e-mail slot inside the event stays empty. A NULL user_id comes out as an empty
                // string.
                out.telemetry.push_back(
                    {t.integer(0),
                     t.text(2),
                     {t.integer(1), "", t.text(3), t.text(4), t.text(5), t.text(6), t.text(7)}});
            }
            Statement f(db_,
                        "SELECT id, received_at, platform, email, message FROM feedback "
                        "ORDER BY id");
            while (f.step()) {
                out.feedback.push_back(
                    {f.integer(0), {f.integer(1), f.text(2), f.text(3), f.text(4)}});
            }
            exec("COMMIT");
        } catch (...) {
            // Called directly and its result ignored, so that a failing rollback does not hide the
            // first error.
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
        return out;
    }

    // Adds the rows that are not there yet and returns how many, over all tables; importing the
    // same snapshot twice gives 0 the second time. Existing rows are not changed. Parents come
    // before children, and one transaction makes the import all or nothing.
    size_t import_snapshot(const DatabaseSnapshot& rows) override {
        std::lock_guard lock(mutex_);
        size_t added = 0;
        transaction([&] {
            for (const auto& u : rows.users) {
                Statement st(db_,
                             "INSERT OR IGNORE INTO users (id, email, password_hash, created_at, "
                             "confirmed) VALUES (?1, ?2, ?3, ?4, ?5)");
                st.bind(1, u.id).bind(2, u.email).bind(3, u.password_hash).bind(4, u.created_at);
                st.bind(5, u.confirmed);
                st.step();
                added += static_cast<size_t>(sqlite3_changes(db_));
            }
            for (const auto& s : rows.sessions) {
                // OR IGNORE skips duplicates but not foreign key violations, which would abort the
                // import; the EXISTS test avoids them. If a user was skipped because the e-mail is
                // taken under another id, the sessions of the skipped id are left out too, and
                // then their refresh tokens.
                Statement st(db_,
                             "INSERT OR IGNORE INTO sessions (id, user_id, created_at, revoked) "
                             "SELECT ?1, ?2, ?3, ?4 WHERE EXISTS "
                             "(SELECT 1 FROM users WHERE id = ?2)");
                st.bind(1, s.id).bind(2, s.user_id).bind(3, s.created_at).bind(4, s.revoked);
                st.step();
                added += static_cast<size_t>(sqlite3_changes(db_));
            }
            for (const auto& r : rows.refresh_tokens) {
                Statement st(db_,
                             "INSERT OR IGNORE INTO refresh_tokens (token_hash, session_id, "
                             "created_at, used) SELECT ?1, ?2, ?3, ?4 WHERE EXISTS "
                             "(SELECT 1 FROM sessions WHERE id = ?2)");
                st.bind(1, r.token_hash).bind(2, r.session_id).bind(3, r.created_at);
                st.bind(4, r.used);
                st.step();
                added += static_cast<size_t>(sqlite3_changes(db_));
            }
            for (const auto& t : rows.telemetry) {
                // Rows are matched by id alone: one whose id is taken is skipped whatever it
                // contains. Because the ids are kept, AUTOINCREMENT continues above the highest
                // one imported.
                Statement st(db_,
                             "INSERT OR IGNORE INTO telemetry (id, received_at, user_id, event, "
                             "details, app_version, os_type, mode) "
                             "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
                st.bind(1, t.id).bind(2, t.event.received_at).bind(3, t.user_id);
                st.bind(4, t.event.event).bind(5, t.event.details).bind(6, t.event.app_version);
                st.bind(7, t.event.os_type).bind(8, t.event.mode);
                st.step();
                added += static_cast<size_t>(sqlite3_changes(db_));
            }
            for (const auto& f : rows.feedback) {
                Statement st(db_,
                             "INSERT OR IGNORE INTO feedback (id, received_at, platform, email, "
                             "message) VALUES (?1, ?2, ?3, ?4, ?5)");
                st.bind(1, f.id).bind(2, f.entry.received_at).bind(3, f.entry.platform);
                st.bind(4, f.entry.email).bind(5, f.entry.message);
                st.step();
                added += static_cast<size_t>(sqlite3_changes(db_));
            }
        });
        return added;
    }

  private:
    // Runs a whole script of statements separated by semicolons, which the migration steps need.
    // Rows are discarded and parameters are not possible, so only fixed SQL belongs here.
    void exec(const char* sql) {
        char* err = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
            // The message is copied before it is freed, since SQLite allocated it for the caller.
            std::string why = err ? err : sqlite3_errmsg(db_);
            sqlite3_free(err);
            throw DatabaseError("database command failed: " + why);
        }
    }

    // IMMEDIATE takes the write lock at the start, so that two processes
    // cannot both read a state and then both act on it.
    template <typename Body>
    void transaction(Body&& body) {
        // Outside the try: if the lock cannot be had within the busy timeout, no transaction is
        // open and there is nothing to roll back. Bodies must not call transaction() again, as
        // SQLite refuses a BEGIN inside another.
        exec("BEGIN IMMEDIATE");
        try {
            body();
            // Inside the try, so a failed COMMIT is rolled back as well and the connection does
            // not stay in an open transaction. Statements declared in the body are already
            // finalized by now.
            exec("COMMIT");
        } catch (...) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }

    // Reads the stored version, runs the missing steps and stores the new version, all in one
    // transaction. SQLite undoes table changes on rollback too, so a failing step leaves the old
    // schema. A second process starting at the same time waits for the lock and then finds the
    // work done.
    void migrate() {
        transaction([&] {
            exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
            int version = 0;
            {
                Statement q(db_, "SELECT MAX(version) FROM schema_version");
                // MAX over an empty table still gives a row, holding NULL, so the version stays 0.
                // A database with tables but no recorded version takes this path and starts at the
                // first step.
                if (q.step() && !q.null(0)) {
                    version = static_cast<int>(q.integer(0));
                }
            }
            // A schema from a newer program is refused before anything is changed, because the
            // statements here may not suit it.
            if (version > kSchemaVersion) {
                throw DatabaseError(newer_schema_message(version));
            }
            // Version v needs the step at index v: a database at version 1 runs only
            // kMigrations[1], which adds rate_hits.
            for (int v = version; v < kSchemaVersion; ++v) {
                exec(kMigrations[v]);
            }
            // Deleting first leaves exactly one row, whatever the table held before.
            exec("DELETE FROM schema_version");
            Statement w(db_, "INSERT INTO schema_version (version) VALUES (?1)");
            w.bind(1, static_cast<int64_t>(kSchemaVersion));
            w.step();
        });
    }

    void forget_expired(const std::string& key, int64_t now_ms) {
        // A hit expiring exactly now is dropped here, which matches live_hits(), where only a
        // later expiry counts.
        Statement d(db_, "DELETE FROM rate_hits WHERE key = ?1 AND expires_ms <= ?2");
        d.bind(1, key).bind(2, now_ms);
        d.step();
        // Keys nobody asks for again (an address seen once) would otherwise
        // stay for ever; a sweep now and then keeps the table small.
        if (++hits_since_sweep_ >= 1000) {
            hits_since_sweep_ = 0;
            Statement all(db_, "DELETE FROM rate_hits WHERE expires_ms <= ?1");
            all.bind(1, now_ms);
            all.step();
        }
    }

    // An aggregate query gives one row even without matches, so the result of step() need not be
    // tested. With no live hits the count is 0 and MIN is NULL, which sets first_expiry_ms to 0.
    int live_hits(const std::string& key, int64_t now_ms, int64_t& first_expiry_ms) {
        Statement q(db_,
                    "SELECT COUNT(*), MIN(expires_ms) FROM rate_hits "
                    "WHERE key = ?1 AND expires_ms > ?2");
        q.bind(1, key).bind(2, now_ms);
        q.step();
        first_expiry_ms = q.integer(1);
        return static_cast<int>(q.integer(0));
    }

    // The table has no unique key, so hits of one key in the same millisecond are stored and
    // counted separately.
    void insert_hit(const std::string& key, int64_t expires_ms) {
        Statement i(db_, "INSERT INTO rate_hits (key, expires_ms) VALUES (?1, ?2)");
        i.bind(1, key).bind(2, expires_ms);
        i.step();
    }

    std::mutex mutex_;
    sqlite3* db_ = nullptr;
    int hits_since_sweep_ = 0;
};

}  // namespace

// The database file is created when it is missing, but not its folder, which must exist before.
// Throws DatabaseError when opening or migrating fails.
std::unique_ptr<Database> open_sqlite_database(const std::filesystem::path& file) {
    return std::make_unique<SqliteDatabase>(file);
}

}  // namespace tavaro::server
