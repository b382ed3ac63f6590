#pragma once

#include <X11/Xlib.h>

#include <stdexcept>

namespace tavaro::platform {

// One Xlib connection. Xlib connections are not shared between threads here:
// each thread that talks to the server opens its own.
class X11Display final {
  public:
    // The server named by `name`, or by DISPLAY when it is null. Throws
    // std::runtime_error when it cannot be reached.
    explicit X11Display(const char* name = nullptr) : display_(XOpenDisplay(name)) {
        if (display_ == nullptr) {
            throw std::runtime_error("cannot open the X display (is DISPLAY set?)");
        }
    }
    ~X11Display() { XCloseDisplay(display_); }
    X11Display(const X11Display&) = delete;
    X11Display& operator=(const X11Display&) = delete;

    Display* get() const { return display_; }
    Window root() const { return DefaultRootWindow(display_); }

  private:
    Display* display_;
};

}  // namespace tavaro::platform
