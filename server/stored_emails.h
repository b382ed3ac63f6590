#pragma once

#include <ostream>

#include "server/database.h"

namespace tavaro::server {

// Brings the accounts stored under an older rule for e-mails to the
// current one (AuthService::normalise_email), so that they are found again.
// An account whose new spelling another account has already is left as it
// is and written to `report`, with the other, for the administrator to
// settle (`user remove`); so is one whose e-mail the rule now refuses.
// Returns the accounts renamed. Safe to run on every start, by several
// instances at once.
int normalise_stored_emails(Database& db, std::ostream& report);

}  // namespace tavaro::server
