/*
 * Carries out one administration command and turns its outcome into a process exit status.
 * Migration and the model commands are handed on before a database is opened; the remaining kinds
 * share one connection opened here and pick their work in a switch. Results go to `out` and errors
 * to `err`, while a new user's password is read from `in`. Exceptions thrown by any of these steps
 * end in one handler, which prints the reason and returns 1.
 */
#include "server/admin_commands.h"

#include <unistd.h>

#include <ctime>
#include <iostream>

#include "server/auth_service.h"
#include "server/database.h"
#include "server/model_commands.h"
#include "server/server_secret.h"

namespace tavaro::server {

namespace {

// Uses the time zone of the host that runs the command, unlike the UTC times of the auth API. A
// four-digit year gives 19 characters, well within the buffer.
std::string local_time(int64_t t) {
    const auto tt = static_cast<std::time_t>(t);
    std::tm tm{};
    localtime_r(&tt, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

// Keeps one record on one line whatever the client sent.
std::string one_line(const std::string& s) {
    std::string out;
    // Each control byte becomes one space, so "a\r\nb" turns into "a", two spaces and "b". Reading
    // bytes as unsigned keeps those from 0x80 up, and with them UTF-8 text, out of the `< 0x20`
    // test.
    for (const unsigned char c : s) {
        out += (c < 0x20 || c == 0x7f) ? ' ' : static_cast<char>(c);
    }
    return out;
}

// Empty or closed input leaves the password empty, which new_user() refuses as too short, so
// nothing is stored.
int user_add(Database& db, const Invocation& inv, std::istream& in, std::ostream& out) {
    std::string password;
    std::getline(in, password);
    // getline drops only the '\n'. Without this, a line ending in CRLF would put the '\r' into the
    // hashed password, and the user could not sign in with what was typed.
    if (!password.empty() && password.back() == '\r') {
        password.pop_back();
    }
    // `true` stores the account as confirmed, so it can sign in at once even where sign-ups need
    // confirmation.
    const UserRecord u = AuthService::new_user(inv.email, password, true);
    if (!db.insert_user(u)) {
        throw AuthError(422, "user_already_exists",
                        "a user with the e-mail " + u.email + " already exists");
    }
    out << "added " << u.email << " (" << u.id << ")\n";
    return 0;
}

}  // namespace

int run_admin_command(const Invocation& inv, std::istream& in, std::ostream& out,
                      std::ostream& err) {
    try {
        if (inv.kind == Invocation::Kind::migrate) {
            return run_migrate(inv, out, err);
        }
        // The model store needs no database.
        if (inv.kind == Invocation::Kind::models_list ||
            inv.kind == Invocation::Kind::models_pull ||
            inv.kind == Invocation::Kind::models_remove) {
            // The last argument is true only when `err` is the real std::cerr and descriptor 2 is
            // a terminal; a caller passing another stream gets false.
            return run_models_command(inv, out, err, &err == &std::cerr && ::isatty(2) == 1);
        }
        if (inv.options.database.empty()) {
            ensure_data_dir(inv.options.data_dir);
        }
        const auto opened = open_database(inv.options.database, inv.options.data_dir);
        Database& db = *opened;
        switch (inv.kind) {
            case Invocation::Kind::user_add:
                return user_add(db, inv, in, out);
            case Invocation::Kind::user_list:
                for (const auto& s : db.list_users()) {
                    out << s.user.email << "  " << s.user.id << "  created "
                        << local_time(s.user.created_at)
                        << (s.user.confirmed ? "" : "  unconfirmed") << "  sessions "
                        << s.active_sessions << "\n";
                }
                return 0;
            case Invocation::Kind::user_remove:
            case Invocation::Kind::user_confirm: {
                // An account stored under an older spelling, which sign-in no
                // longer reaches (see normalise_stored_emails), is named as
                // it is listed.
                const std::string email = db.find_user_by_email(inv.email)
                                              ? inv.email
                                              : AuthService::normalise_email(inv.email);
                const bool removing = inv.kind == Invocation::Kind::user_remove;
                // Both calls answer false when no row matched, which is reported as exit status 1.
                if (!(removing ? db.remove_user(email) : db.confirm_user(email))) {
                    err << "tavaro-server: no user with the e-mail " << email << "\n";
                    return 1;
                }
                out << (removing ? "removed " : "confirmed ") << email << "\n";
                return 0;
            }
            case Invocation::Kind::telemetry:
                for (const auto& e : db.latest_telemetry(inv.limit)) {
                    out << local_time(e.received_at) << "  " << one_line(e.event)
                        << "  user=" << (e.user_email.empty() ? "-" : e.user_email)
                        << "  mode=" << one_line(e.mode) << "  app=" << one_line(e.app_version)
                        << "  os=" << one_line(e.os_type) << "  details=" << one_line(e.details)
                        << "\n";
                }
                return 0;
            case Invocation::Kind::feedback:
                for (const auto& f : db.latest_feedback(inv.limit)) {
                    out << local_time(f.received_at) << "  platform=" << one_line(f.platform)
                        << "  email=" << one_line(f.email) << "\n  " << one_line(f.message) << "\n";
                }
                return 0;
            default:
                err << "tavaro-server: not an administration command\n";
                return 2;
        }
    } catch (const std::exception& e) {
        // AuthError derives from std::exception, so a refused password or a duplicate address in
        // user_add() is also reported here.
        err << "tavaro-server: " << e.what() << "\n";
        return 1;
    }
}

}  // namespace tavaro::server
