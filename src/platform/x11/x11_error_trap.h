#pragma once

#include <X11/Xlib.h>

#include <mutex>

namespace tavaro::platform {

// Collects the X errors of one connection while it lives, instead of letting
// Xlib's default handler end the process or Qt's handler swallow them.
// XSetErrorHandler is process-wide, so trap sections are serialised by one
// mutex and must not nest; errors of other connections that arrive meanwhile
// go on to the handler that was installed before.
class X11ErrorTrap final {
  public:
    explicit X11ErrorTrap(Display* display);
    ~X11ErrorTrap();
    X11ErrorTrap(const X11ErrorTrap&) = delete;
    X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;

    // Waits until the server has processed every request sent so far and
    // returns the first error code seen since the trap (or the last clear()),
    // 0 when there was none.
    int sync();
    void clear();

  private:
    static int handle_error(Display* display, XErrorEvent* event);

    std::unique_lock<std::mutex> lock_;
    Display* display_;
    XErrorHandler previous_ = nullptr;
};

}  // namespace tavaro::platform
