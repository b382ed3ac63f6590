#pragma once

#include "platform/input.h"
#include "platform/x11/x11_display.h"

namespace tavaro::platform {

// The client window that has the focus, its process's executable and its
// title, read on a short-lived connection of the calling thread. With a
// window manager, NET_ACTIVE_WINDOW decides; without one, the input focus
// or the top-level window under the pointer. Empty fields on any failure.
// `display_name` null means the DISPLAY of the environment.
ForegroundWindowInfo read_foreground_window(const char* display_name = nullptr) noexcept;

// The same on an open connection, which the caller keeps from one read to
// the next and uses from one thread at a time.
ForegroundWindowInfo read_foreground_window(const X11Display& connection) noexcept;

}  // namespace tavaro::platform
