/*
 * Keeps dictation records in one SQLite table and gets the database file ready for use. The
 * constructor sets aside a foreign or damaged file, opens and checks the database, then migrates
 * it, in that order, so the row methods can rely on the current columns. Those methods each hold
 * mutex_ while they use the shared connection; open, migrate and exec take no lock. Statements
 * that carry values run through Statement, which turns SQLite failures into HistoryError, and rows
 * come back through read_entry.
 */
#include "history/history_store.h"

#include <sqlite3.h>

#include "platform/own_file.h"

#include <fstream>
#include <system_error>
#include <utility>

namespace tavaro::history {
namespace fs = std::filesystem;

namespace {

// read_entry picks values by position, so this order and its column numbers must change together.
constexpr const char* kColumns =
    "id, started_at, duration_ms, output_mode, hotkey_style, target_process, target_title, "
    "stt_text, final_text, outcome, error, audio_path";

// A prepared statement, finalized on every path out.
class Statement final {
  public:
    // When preparing fails the destructor does not run, but nothing leaks: SQLite sets the
    // statement pointer to null on error.
    Statement(sqlite3* db, const std::string& sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr) != SQLITE_OK) {
            throw HistoryError(std::string("preparing a history query failed: ") +
                               sqlite3_errmsg(db));
        }
    }
    // The result is ignored because it only repeats a failure that step() has already thrown.
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Parameter numbers start at 1, as in ?1, while the column numbers of integer() and text()
    // start at 0.
    Statement& bind(int index, std::int64_t value) {
        check(sqlite3_bind_int64(stmt_, index, value));
        return *this;
    }
    Statement& bind(int index, std::string_view text) {
        // SQLITE_TRANSIENT makes SQLite copy the text during the call, so a temporary such as the
        // pattern from list() may be gone before step() runs.
        check(sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                                SQLITE_TRANSIENT));
        return *this;
    }
    // True while rows come; false once done.
    bool step() {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) {
            return true;
        }
        if (rc == SQLITE_DONE) {
            return false;
        }
        throw HistoryError(std::string("a history query failed: ") + sqlite3_errmsg(db_));
    }
    // Column values are valid only after step() has returned true, and only until the next step.
    std::int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }
    std::string text(int column) const {
        // The text must be fetched before its byte count, since fetching may convert the value and
        // the count then refers to the converted form. NULL becomes an empty string.
        const auto* p = sqlite3_column_text(stmt_, column);
        return p == nullptr
                   ? std::string()
                   : std::string(reinterpret_cast<const char*>(p),
                                 static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
    }

  private:
    void check(int rc) {
        if (rc != SQLITE_OK) {
            throw HistoryError(std::string("binding a history value failed: ") +
                               sqlite3_errmsg(db_));
        }
    }
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

HistoryEntry read_entry(const Statement& s) {
    HistoryEntry e;
    e.id = s.integer(0);
    e.started_at_ms = s.integer(1);
    e.duration_ms = s.integer(2);
    e.output_mode = s.text(3);
    e.hotkey_style = s.text(4);
    e.target_process = s.text(5);
    e.target_title = s.text(6);
    e.stt_text = s.text(7);
    e.final_text = s.text(8);
    e.outcome = s.text(9);
    e.error = s.text(10);
    e.audio_path = s.text(11);
    return e;
}

// Binds the fields after the start time, from parameter `first` on.
void bind_fields(Statement& s, int first, const HistoryEntry& e) {
    // Fills ten parameters in a row: with `first` = 2, duration_ms goes to ?2 and audio_path to
    // ?11. The SQL in add() and update() both follow this numbering and keep ?1 for themselves.
    s.bind(first, e.duration_ms)
        .bind(first + 1, e.output_mode)
        .bind(first + 2, e.hotkey_style)
        .bind(first + 3, e.target_process)
        .bind(first + 4, e.target_title)
        .bind(first + 5, e.stt_text)
        .bind(first + 6, e.final_text)
        .bind(first + 7, e.outcome)
        .bind(first + 8, e.error)
        .bind(first + 9, e.audio_path);
}

// LIKE's own wildcards in what the user typed match only themselves.
std::string like_pattern(std::string_view search) {
    // Typing 50%_a gives %50\%\_a%. The backslash escapes only because list() adds an ESCAPE
    // clause to each LIKE.
    std::string pattern = "%";
    for (const char c : search) {
        if (c == '%' || c == '_' || c == '\\') {
            pattern += '\\';
        }
        pattern += c;
    }
    pattern += '%';
    return pattern;
}

// SQLite takes file names as UTF-8 on every system (on Windows it turns them
// into UTF-16 itself); the messages carry the same text.
std::string utf8_name(const fs::path& path) {
    const std::u8string name = path.u8string();
    return {name.begin(), name.end()};
}

// Extended result codes carry the primary code in their low byte: SQLITE_CORRUPT_VTAB is 267, and
// 267 & 0xff is 11, SQLITE_CORRUPT. Busy or permission errors do not count as damage, so open()
// leaves the file where it is.
bool is_damage(int rc) {
    const int primary = rc & 0xff;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

void create_user_only(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        // SQLite takes an empty file as an empty database; creating it here
        // lets its mode be set before anything is written into it.
        std::ofstream(path, std::ios::binary).close();
    }
    // This also runs for a file that already exists, replacing whatever mode it had.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace,
                    ec);
}

// SQLITE_OK for a sound database; a damaged one fails to prepare the check
// (not a database at all) or reports its faults.
int check_integrity(sqlite3* db) {
    sqlite3_stmt* stmt = nullptr;
    // A prepare or step error is returned unchanged, so the caller can tell a locked file from a
    // damaged one.
    int rc = sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &stmt, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(stmt);
        // A sound database yields the single row "ok"; any other first row describes a fault, so
        // reading one row is enough.
        if (rc == SQLITE_ROW) {
            const auto* result = sqlite3_column_text(stmt, 0);
            rc =
                result != nullptr && std::string_view(reinterpret_cast<const char*>(result)) == "ok"
                    ? SQLITE_OK
                    : SQLITE_CORRUPT;
        }
    }
    // The result text belongs to the statement, so this must come after the comparison. Finalizing
    // a null statement does nothing.
    sqlite3_finalize(stmt);
    return rc;
}

void move_aside(const fs::path& path) {
    fs::path aside = path;
    aside += ".corrupt";
    std::error_code ec;
    // Only the latest set-aside file is kept. A failed removal is not reported by itself; the
    // rename resets ec and decides whether to throw.
    fs::remove_all(aside, ec);
    fs::rename(path, aside, ec);
    if (ec) {
        throw HistoryError("cannot move " + utf8_name(path) + " aside: " + ec.message());
    }
}

// A leftover -wal or -journal belongs to the old database, and SQLite could apply it to the new
// file of the same name. A missing side file is not an error.
void remove_side_files(const fs::path& path) {
    std::error_code ec;
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        fs::path side = path;
        side += suffix;
        fs::remove(side, ec);
    }
}

}  // namespace

HistoryStore::HistoryStore(fs::path path) : path_(std::move(path)) {
    open();
}

HistoryStore::~HistoryStore() {
    sqlite3_close_v2(db_);
}

// Takes no lock because clear() calls it with mutex_ held, and that mutex is not recursive. The
// string may hold several statements; SQLite stops at the first that fails.
void HistoryStore::exec(const char* sql) const {
    char* message = nullptr;
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        // The message is copied before it is freed; SQLite can leave it null, and then the text
        // for the result code stands in.
        std::string text = message != nullptr ? message : sqlite3_errstr(rc);
        sqlite3_free(message);
        throw HistoryError("history database: " + text);
    }
}

void HistoryStore::open() {
    // This comes before anything is created or opened at the path. An empty reason means the file
    // stays in place.
    if (const std::string why = platform::foreign_file_reason(path_); !why.empty()) {
        move_aside(path_);
        remove_side_files(path_);
        started_over_ = true;
        set_aside_reason_ = why;
    }
    // SQLite opens these files by itself, so foreign ones must go before the open below. The
    // user's own stay, since a -wal can hold committed rows not yet in the main file.
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        fs::path side = path_;
        side += suffix;
        if (!platform::foreign_file_reason(side).empty()) {
            std::error_code ec;
            fs::remove_all(side, ec);
        }
    }
    // Runs at most twice: damage on the first attempt moves the file aside and starts an empty
    // one. Any other error, or a second failure, throws.
    for (int attempt = 0;; ++attempt) {
        create_user_only(path_);
        // NOFOLLOW: a link put in the file's place since the check above is
        // refused rather than written through.
        int rc = sqlite3_open_v2(utf8_name(path_).c_str(), &db_,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                     SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW,
                                 nullptr);
        if (rc == SQLITE_OK) {
            // Other writers (a second store, another process) hold the file
            // only for one short transaction; waiting for them beats failing.
            sqlite3_busy_timeout(db_, 10'000);
            // Opening reads little or nothing of the file, so one that is not a database is
            // usually noticed only here.
            rc = check_integrity(db_);
        }
        if (rc == SQLITE_OK) {
            break;
        }
        // The message belongs to the connection and must be copied before closing. A failed open
        // usually still leaves a handle that has to be closed.
        const std::string why = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        sqlite3_close_v2(db_);
        db_ = nullptr;
        if (!is_damage(rc) || attempt > 0) {
            throw HistoryError("cannot open " + utf8_name(path_) + ": " + why);
        }
        // Kept for whoever wants to look into it; the user's next dictation
        // must not fail on it.
        move_aside(path_);
        remove_side_files(path_);
        started_over_ = true;
        set_aside_reason_ = "was damaged";
    }
    try {
        migrate();
        // Readers (the history window) then never wait for the writer. Set
        // after the version check, which must leave a newer file untouched.
        exec("PRAGMA journal_mode=WAL");
    } catch (...) {
        // The destructor does not run when the constructor throws, so the connection is closed
        // here.
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw;
    }
}

void HistoryStore::migrate() {
    // IMMEDIATE takes the write lock before the version is read. Of two processes starting on a
    // new file, the second waits and then reads version 2 instead of also creating the table.
    exec("BEGIN IMMEDIATE");
    try {
        int version = 0;
        {
            // A new database reports version 0. The inner block finalizes this statement before
            // the schema changes run.
            Statement s(db_, "PRAGMA user_version");
            if (s.step()) {
                version = static_cast<int>(s.integer(0));
            }
        }
        // The throw passes through the ROLLBACK below, before any change has been made.
        if (version > kSchemaVersion) {
            throw HistoryError(utf8_name(path_) + " was written by a newer Tavaro (schema " +
                               std::to_string(version) + ")");
        }
        // Version 2 matches neither branch and goes straight to the COMMIT. The upgrade from 1
        // needs its defaults, since SQLite refuses to add a NOT NULL column without one.
        if (version == 0) {
            // The index has the same order as list(), so newest-first reads need no separate sort.
            exec(
                "CREATE TABLE dictations ("
                " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                " started_at INTEGER NOT NULL,"
                " duration_ms INTEGER NOT NULL DEFAULT 0,"
                " output_mode TEXT NOT NULL DEFAULT '',"
                " hotkey_style TEXT NOT NULL DEFAULT '',"
                " target_process TEXT NOT NULL DEFAULT '',"
                " target_title TEXT NOT NULL DEFAULT '',"
                " stt_text TEXT NOT NULL DEFAULT '',"
                " final_text TEXT NOT NULL DEFAULT '',"
                " outcome TEXT NOT NULL DEFAULT '',"
                " error TEXT NOT NULL DEFAULT '',"
                " audio_path TEXT NOT NULL DEFAULT '');"
                "CREATE INDEX dictations_newest ON dictations (started_at DESC, id DESC);");
        } else if (version == 1) {
            // The first schema kept one text, the pasted one, and no
            // target, error or recording.
            exec(
                "ALTER TABLE dictations RENAME COLUMN text TO final_text;"
                "ALTER TABLE dictations ADD COLUMN hotkey_style TEXT NOT NULL DEFAULT '';"
                "ALTER TABLE dictations ADD COLUMN target_process TEXT NOT NULL DEFAULT '';"
                "ALTER TABLE dictations ADD COLUMN target_title TEXT NOT NULL DEFAULT '';"
                "ALTER TABLE dictations ADD COLUMN stt_text TEXT NOT NULL DEFAULT '';"
                "ALTER TABLE dictations ADD COLUMN error TEXT NOT NULL DEFAULT '';"
                "ALTER TABLE dictations ADD COLUMN audio_path TEXT NOT NULL DEFAULT '';"
                "CREATE INDEX IF NOT EXISTS dictations_newest"
                " ON dictations (started_at DESC, id DESC);");
        }
        if (version != kSchemaVersion) {
            exec(("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str());
        }
        exec("COMMIT");
    } catch (...) {
        // Called directly, not through exec(), so that a failing rollback cannot replace the
        // original exception.
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

// entry.id is ignored; AUTOINCREMENT assigns a new id and does not reuse those of deleted rows.
std::int64_t HistoryStore::add(const HistoryEntry& entry) {
    std::lock_guard lock(mutex_);
    Statement s(db_,
                "INSERT INTO dictations (started_at, duration_ms, output_mode, hotkey_style,"
                " target_process, target_title, stt_text, final_text, outcome, error, audio_path)"
                " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
    s.bind(1, entry.started_at_ms);
    bind_fields(s, 2, entry);
    s.step();
    // The last id is kept per connection, so it must be read under the same lock as the insert.
    return sqlite3_last_insert_rowid(db_);
}

// An id without a row changes nothing and raises no error; the same holds for set_audio_path() and
// remove().
void HistoryStore::update(const HistoryEntry& entry) {
    std::lock_guard lock(mutex_);
    Statement s(db_,
                "UPDATE dictations SET duration_ms = ?2, output_mode = ?3, hotkey_style = ?4,"
                " target_process = ?5, target_title = ?6, stt_text = ?7, final_text = ?8,"
                " outcome = ?9, error = ?10, audio_path = ?11 WHERE id = ?1");
    s.bind(1, entry.id);
    bind_fields(s, 2, entry);
    s.step();
}

// Writes just this column, so the caller needs no full entry and cannot overwrite the other fields
// with older values.
void HistoryStore::set_audio_path(std::int64_t id, const std::string& audio_path) {
    std::lock_guard lock(mutex_);
    Statement s(db_, "UPDATE dictations SET audio_path = ?2 WHERE id = ?1");
    s.bind(1, id).bind(2, audio_path);
    s.step();
}

// Deletes only the row; the file named by audio_path is not touched here, nor by clear().
void HistoryStore::remove(std::int64_t id) {
    std::lock_guard lock(mutex_);
    Statement s(db_, "DELETE FROM dictations WHERE id = ?1");
    s.bind(1, id);
    s.step();
}

void HistoryStore::clear() {
    std::lock_guard lock(mutex_);
    exec("DELETE FROM dictations");
}

std::optional<HistoryEntry> HistoryStore::find(std::int64_t id) const {
    std::lock_guard lock(mutex_);
    Statement s(db_, std::string("SELECT ") + kColumns + " FROM dictations WHERE id = ?1");
    s.bind(1, id);
    if (!s.step()) {
        return std::nullopt;
    }
    return read_entry(s);
}

std::vector<HistoryEntry> HistoryStore::list(std::string_view search, std::size_t limit) const {
    std::lock_guard lock(mutex_);
    std::string sql = std::string("SELECT ") + kColumns + " FROM dictations";
    if (!search.empty()) {
        sql +=
            " WHERE final_text LIKE ?1 ESCAPE '\\' OR stt_text LIKE ?1 ESCAPE '\\'"
            " OR error LIKE ?1 ESCAPE '\\' OR target_process LIKE ?1 ESCAPE '\\'"
            " OR target_title LIKE ?1 ESCAPE '\\'";
    }
    // Rows with the same start time are ordered by id, which keeps the result stable.
    sql += " ORDER BY started_at DESC, id DESC";
    if (limit > 0) {
        sql += " LIMIT " + std::to_string(limit);
    }
    Statement s(db_, sql);
    // Without a search the SQL has no ?1, and binding it would fail, so this condition must match
    // the one above. One bind serves all five uses of ?1.
    if (!search.empty()) {
        s.bind(1, like_pattern(search));
    }
    std::vector<HistoryEntry> out;
    while (s.step()) {
        out.push_back(read_entry(s));
    }
    return out;
}

// Oldest first, the reverse of list().
std::vector<HistoryEntry> HistoryStore::with_audio() const {
    std::lock_guard lock(mutex_);
    Statement s(db_, std::string("SELECT ") + kColumns +
                         " FROM dictations WHERE audio_path != '' ORDER BY started_at");
    std::vector<HistoryEntry> out;
    while (s.step()) {
        out.push_back(read_entry(s));
    }
    return out;
}

std::size_t HistoryStore::count() const {
    std::lock_guard lock(mutex_);
    Statement s(db_, "SELECT count(*) FROM dictations");
    // count(*) yields one row even for an empty table, so the result of step() needs no check.
    s.step();
    return static_cast<std::size_t>(s.integer(0));
}

}  // namespace tavaro::history
