/*
 * Turns the --database text into an open backend. open_database uses the SQLite file in the data
 * folder when the text is empty; otherwise parse_database_location picks the kind by prefix and
 * refuses a PostgreSQL URI with a password in it before any connection is tried.
 * newer_schema_message builds the shared wording for a database that is too new.
 */
#include "server/database.h"

#include "server/database_backends.h"

namespace tavaro::server {

namespace {

bool starts_with(const std::string& s, const char* prefix) {
    return s.rfind(prefix, 0) == 0;
}

// Refuses a password in the URI: the command line is visible to every user
// of the machine (ps, /proc), and so are shell histories and unit files.
void check_no_password(const std::string& uri) {
    // Both prefixes that lead here contain "://", so the search succeeds and the authority starts
    // three characters on.
    const auto scheme_end = uri.find("://");
    const auto authority_begin = scheme_end + 3;
    const auto authority_end = uri.find_first_of("/?", authority_begin);
    const std::string authority = uri.substr(
        authority_begin,
        authority_end == std::string::npos ? std::string::npos : authority_end - authority_begin);
    // Only the part before the last '@' is searched for a colon: "u:p@h" is refused, while in
    // "u@h:5432" the colon belongs to the port and passes.
    const auto at = authority.rfind('@');
    const bool in_userinfo =
        at != std::string::npos && authority.substr(0, at).find(':') != std::string::npos;
    const auto query = uri.find('?');
    bool in_query = false;
    if (query != std::string::npos) {
        // The added '&' lets the first parameter match like later ones, and keeps a longer key
        // such as "sslpassword=" from matching.
        const std::string q = "&" + uri.substr(query + 1);
        in_query = q.find("&password=") != std::string::npos;
    }
    if (in_userinfo || in_query) {
        throw DatabaseError(
            "the database URI must not contain a password; set PGPASSWORD or use a .pgpass file");
    }
}

}  // namespace

std::string newer_schema_message(int found) {
    return "the database has schema version " + std::to_string(found) +
           ", newer than this server knows (" + std::to_string(kSchemaVersion) +
           "); run a newer tavaro-server";
}

DatabaseLocation parse_database_location(const std::string& text) {
    DatabaseLocation loc;
    if (starts_with(text, "sqlite:")) {
        loc.kind = DatabaseLocation::Kind::sqlite;
        loc.target = text.substr(7);
        if (loc.target.empty()) {
            throw DatabaseError("sqlite: needs a file, as in sqlite:/var/lib/tavaro/server.db");
        }
        return loc;
    }
    if (starts_with(text, "postgresql://") || starts_with(text, "postgres://")) {
        check_no_password(text);
        loc.kind = DatabaseLocation::Kind::postgresql;
        loc.target = text;
        return loc;
    }
    // Not echoed: a mistyped URI may still carry a password.
    throw DatabaseError("expected sqlite:PATH or a postgresql:// URI");
}

std::unique_ptr<Database> open_database(const std::string& location,
                                        const std::filesystem::path& data_dir) {
    if (location.empty()) {
        return open_sqlite_database(data_dir / "tavaro-server.db");
    }
    const DatabaseLocation loc = parse_database_location(location);
    if (loc.kind == DatabaseLocation::Kind::sqlite) {
        return open_sqlite_database(loc.target);
    }
    return open_postgres_database(loc.target);
}

}  // namespace tavaro::server
