#pragma once

#include <iosfwd>

#include "server/server_options.h"

namespace tavaro::server {

// The administration commands; each returns the process's exit status and
// writes its errors to `err`.
int run_admin_command(const Invocation& inv, std::istream& in, std::ostream& out,
                      std::ostream& err);

// `migrate --from A --to B`: copies every row of A that B lacks, in one
// transaction, so that running it again changes nothing. Refuses, copying
// nothing, when a row of A would collide with a different row of B.
int run_migrate(const Invocation& inv, std::ostream& out, std::ostream& err);

}  // namespace tavaro::server
