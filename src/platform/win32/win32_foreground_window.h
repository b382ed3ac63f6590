#pragma once

#include "platform/input.h"

namespace tavaro::platform {

// The foreground window's process image path and title. Empty fields when
// either cannot be read (for instance a process of higher privilege).
ForegroundWindowInfo read_foreground_window() noexcept;

}  // namespace tavaro::platform
