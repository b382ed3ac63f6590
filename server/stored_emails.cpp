/*
 * Rewrites account e-mails that differ from what AuthService::normalise_email gives. The set of
 * spellings in use is filled from the whole list first, so each clash is seen before the database
 * is asked to change anything. A refused or clashing account is reported and keeps its stored
 * e-mail.
 */
#include "server/stored_emails.h"

#include <set>
#include <string>

#include "server/auth_service.h"

namespace tavaro::server {

int normalise_stored_emails(Database& db, std::ostream& report) {
    const auto users = db.list_users();
    std::set<std::string> taken;
    for (const auto& u : users) {
        taken.insert(u.user.email);
    }
    int renamed = 0;
    for (const auto& u : users) {
        const std::string& stored = u.user.email;
        std::string wanted;
        try {
            wanted = AuthService::normalise_email(stored);
        } catch (const AuthError& e) {
            report << "tavaro-server: the account " << stored
                   << " has an e-mail that is now refused (" << e.what()
                   << "); it cannot sign in until it is removed and added again\n";
            continue;
        }
        // Must come before the look-up below: `taken` holds this account's own address too, so an
        // unchanged one would look like a clash.
        if (wanted == stored) {
            continue;
        }
        if (taken.count(wanted) != 0 || !db.change_email(u.user.id, wanted)) {
            report << "tavaro-server: the accounts " << stored << " and " << wanted
                   << " are one e-mail address now; sign-in finds " << wanted
                   << ", so remove one of them with `user remove`\n";
            continue;
        }
        // When two accounts have the same new spelling, the first listed gets it and the second is
        // reported.
        taken.insert(wanted);
        ++renamed;
    }
    if (renamed > 0) {
        report << "tavaro-server: " << renamed
               << " account e-mail(s) brought to the current spelling\n";
    }
    return renamed;
}

}  // namespace tavaro::server
