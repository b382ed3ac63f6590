#pragma once

#include <iosfwd>

#include "server/server_options.h"

namespace tavaro::server {

// The administration commands; each returns the process's exit status and
// writes its errors to `err`.
int run_admin_command(const Invocation& inv, std::istream& in, std::ostream& out,
                      std::ostream& err);

}  // namespace tavaro::server
