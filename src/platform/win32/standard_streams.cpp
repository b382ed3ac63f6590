/*
 * Switches the C runtime's stdin and stdout to binary mode, leaving stderr alone.
 */
#include "platform/standard_streams.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace tavaro::platform {

void set_binary_standard_streams() noexcept {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
}

}  // namespace tavaro::platform
