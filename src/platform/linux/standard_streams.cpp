/*
 * Does nothing, because the streams already carry bytes unchanged here.
 */
#include "platform/standard_streams.h"

namespace tavaro::platform {

void set_binary_standard_streams() noexcept {}

}  // namespace tavaro::platform
