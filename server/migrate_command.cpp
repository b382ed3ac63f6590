/*
 * Copies one database into another by way of a snapshot in memory. The source rows are read, their
 * text is repaired, and the result is compared with what the target holds. A single clash ends the
 * run before import_snapshot is called, so the target gets either no rows or whatever that one
 * call adds. Failures are written to err and give exit code 1.
 */
#include <map>
#include <ostream>

#include "server/admin_commands.h"
#include "server/database.h"
#include "server/stored_text.h"

namespace tavaro::server {

namespace {

// Rows of `from` that B already holds under the same key but with other
// content: copying would silently drop them.
size_t count_conflicts(const DatabaseSnapshot& from, const DatabaseSnapshot& to) {
    size_t conflicts = 0;
    // A user can clash by email or by id, so the target is indexed both ways. If it holds email A
    // with id 1, a source row of A with id 2 is found by email, and one of B with id 1 by id. A
    // row with A and 1 is the same user and does not count. A row that clashes both ways counts
    // once.
    std::map<std::string, std::string> id_of_email;
    std::map<std::string, std::string> email_of_id;
    for (const auto& u : to.users) {
        id_of_email[u.email] = u.id;
        email_of_id[u.id] = u.email;
    }
    for (const auto& u : from.users) {
        const auto by_email = id_of_email.find(u.email);
        const auto by_id = email_of_id.find(u.id);
        if ((by_email != id_of_email.end() && by_email->second != u.id) ||
            (by_id != email_of_id.end() && by_id->second != u.email)) {
            ++conflicts;
        }
    }
    // The map points into the target snapshot instead of copying events, so that snapshot must
    // stay alive and unchanged until the function returns.
    std::map<int64_t, const DatabaseSnapshot::Telemetry*> telemetry;
    for (const auto& t : to.telemetry) {
        telemetry[t.id] = &t;
    }
    for (const auto& t : from.telemetry) {
        const auto it = telemetry.find(t.id);
        // An equal id alone is no conflict: a row with the same content may come from an earlier
        // run of this command.
        if (it != telemetry.end() &&
            (it->second->user_id != t.user_id || !(it->second->event == t.event))) {
            ++conflicts;
        }
    }
    std::map<int64_t, const FeedbackEntry*> feedback;
    for (const auto& f : to.feedback) {
        feedback[f.id] = &f.entry;
    }
    for (const auto& f : from.feedback) {
        const auto it = feedback.find(f.id);
        if (it != feedback.end() && !(*it->second == f.entry)) {
            ++conflicts;
        }
    }
    return conflicts;
}

// Older servers stored telemetry and feedback as they came, and SQLite kept
// invalid UTF-8 and NULs that PostgreSQL refuses: the copy holds what a
// server today would have stored.
void repair_stored_text(DatabaseSnapshot& rows) {
    for (auto& t : rows.telemetry) {
        // The list holds pointers so that the assignment reaches the row itself; a list of strings
        // would hold copies and the repair would be lost.
        for (std::string* text : {&t.event.event, &t.event.details, &t.event.app_version,
                                  &t.event.os_type, &t.event.mode}) {
            *text = repaired_text(*text);
        }
    }
    for (auto& f : rows.feedback) {
        for (std::string* text : {&f.entry.platform, &f.entry.email, &f.entry.message}) {
            *text = repaired_text(*text);
        }
    }
}

}  // namespace

int run_migrate(const Invocation& inv, std::ostream& out, std::ostream& err) {
    try {
        // Parsed only for the file check, which a directory fails as well. Other kinds of database
        // have no file to test and go straight to open_database.
        const DatabaseLocation from = parse_database_location(inv.migrate_from);
        // Opening a missing SQLite file would create an empty one and copy
        // nothing, which looks like success after a typo.
        if (from.kind == DatabaseLocation::Kind::sqlite &&
            !std::filesystem::is_regular_file(from.target)) {
            err << "tavaro-server: " << from.target << " does not exist\n";
            return 1;
        }
        // Both databases are opened before any row is read, so a target that cannot be opened ends
        // the run early through the catch below.
        const auto source = open_database(inv.migrate_from, inv.options.data_dir);
        const auto target = open_database(inv.migrate_to, inv.options.data_dir);
        DatabaseSnapshot rows = source->snapshot();
        // Must come before the comparison. The target receives repaired text, so unrepaired source
        // rows would look different from their own copies on a second run and be counted as
        // conflicts.
        repair_stored_text(rows);
        if (const size_t n = count_conflicts(rows, target->snapshot()); n > 0) {
            err << "tavaro-server: " << n
                << " rows of the source collide with different rows already in the target; "
                   "nothing was copied (migrate into a database that only this command has "
                   "written to)\n";
            return 1;
        }
        // The import may add fewer rows than it is given, and the summary reports the rest: with
        // 10 source rows and 7 added, it says 3 were already there or had no user left. Both
        // figures are unsigned, so the subtraction relies on added not exceeding total.
        const size_t added = target->import_snapshot(rows);
        const size_t total = rows.users.size() + rows.sessions.size() + rows.refresh_tokens.size() +
                             rows.telemetry.size() + rows.feedback.size();
        out << "source: " << rows.users.size() << " users, " << rows.sessions.size()
            << " sessions, " << rows.refresh_tokens.size() << " refresh tokens, "
            << rows.telemetry.size() << " telemetry events, " << rows.feedback.size()
            << " feedback entries\n"
            << "copied " << added << " rows; " << (total - added)
            << " were already in the target or had no user left\n";
        return 0;
    } catch (const std::exception& e) {
        err << "tavaro-server: " << e.what() << "\n";
        return 1;
    }
}

}  // namespace tavaro::server
