#include "platform/x11/x11_error_trap.h"

#include <atomic>

namespace tavaro::platform {
namespace {

std::mutex trap_mutex;
// Read by the handler, which may run on another thread's connection.
std::atomic<Display*> trapped_display{nullptr};
std::atomic<XErrorHandler> previous_handler{nullptr};
std::atomic<int> first_error{0};

}  // namespace

X11ErrorTrap::X11ErrorTrap(Display* display) : lock_(trap_mutex), display_(display) {
    // Errors of earlier requests belong to whoever sent them, not to this trap.
    XSync(display_, False);
    first_error = 0;
    trapped_display = display_;
    previous_ = XSetErrorHandler(&X11ErrorTrap::handle_error);
    previous_handler = previous_;
}

X11ErrorTrap::~X11ErrorTrap() {
    XSync(display_, False);
    XSetErrorHandler(previous_);
    trapped_display = nullptr;
    previous_handler = nullptr;
}

int X11ErrorTrap::sync() {
    XSync(display_, False);
    return first_error.load();
}

void X11ErrorTrap::clear() {
    XSync(display_, False);
    first_error = 0;
}

int X11ErrorTrap::handle_error(Display* display, XErrorEvent* event) {
    if (display == trapped_display.load()) {
        int expected = 0;
        first_error.compare_exchange_strong(expected, event->error_code);
        return 0;
    }
    if (XErrorHandler previous = previous_handler.load(); previous != nullptr) {
        return previous(display, event);
    }
    return 0;
}

}  // namespace tavaro::platform
