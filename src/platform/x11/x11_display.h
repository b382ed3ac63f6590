#pragma once

#include <X11/Xlib.h>

#include <stdexcept>

namespace tavaro::platform {

// One Xlib connection. Xlib connections are not shared between threads here:
// each thread that talks to the server opens its own.
class X11Display final {
  public:
    // Throws std::runtime_error when the server named by DISPLAY cannot be reached.
    X11Display() : _display(XOpenDisplay(nullptr)) {
        if (_display == nullptr) {
            throw std::runtime_error("cannot open the X display (is DISPLAY set?)");
        }
    }
    ~X11Display() { XCloseDisplay(_display); }
    X11Display(const X11Display&) = delete;
    X11Display& operator=(const X11Display&) = delete;

    Display* get() const { return _display; }
    Window root() const { return DefaultRootWindow(_display); }

  private:
    Display* _display;
};

}  // namespace tavaro::platform
