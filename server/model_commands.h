#pragma once

#include <iosfwd>

#include "server/server_options.h"

namespace tavaro::server {

// `models list`, `models pull [NAME] [--weights W]` and `models remove
// NAME` on the data folder's model store, with the hub reached as the
// HF_* variables say. Returns the process's exit status; errors go to `err`
// and so does the progress of a pull (updating in place when `err` is a
// terminal).
int run_models_command(const Invocation& inv, std::ostream& out, std::ostream& err,
                       bool err_is_terminal);

}  // namespace tavaro::server
