#include "platform/x11/x11_error_trap.h"

#include <atomic>

namespace tavaro::platform {
namespace {

std::mutex _trap_mutex;
// Read by the handler, which may run on another thread's connection.
std::atomic<Display*> _trapped_display{nullptr};
std::atomic<XErrorHandler> _previous_handler{nullptr};
std::atomic<int> _first_error{0};

}  // namespace

X11ErrorTrap::X11ErrorTrap(Display* display) : _lock(_trap_mutex), _display(display) {
    // Errors of earlier requests belong to whoever sent them, not to this trap.
    XSync(_display, False);
    _first_error = 0;
    _trapped_display = _display;
    _previous = XSetErrorHandler(&X11ErrorTrap::_handle_error);
    _previous_handler = _previous;
}

X11ErrorTrap::~X11ErrorTrap() {
    XSync(_display, False);
    XSetErrorHandler(_previous);
    _trapped_display = nullptr;
    _previous_handler = nullptr;
}

int X11ErrorTrap::sync() {
    XSync(_display, False);
    return _first_error.load();
}

void X11ErrorTrap::clear() {
    XSync(_display, False);
    _first_error = 0;
}

int X11ErrorTrap::_handle_error(Display* display, XErrorEvent* event) {
    if (display == _trapped_display.load()) {
        int expected = 0;
        _first_error.compare_exchange_strong(expected, event->error_code);
        return 0;
    }
    if (XErrorHandler previous = _previous_handler.load(); previous != nullptr) {
        return previous(display, event);
    }
    return 0;
}

}  // namespace tavaro::platform
