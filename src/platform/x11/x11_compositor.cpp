#include <X11/Xlib.h>

#include <mutex>
#include <string>

#include "platform/x11/x11_platform.h"

namespace tavaro::platform {
namespace {

// One connection for the process, opened at the first question; asking
// every two seconds must not open a connection each time.
std::mutex _compositor_mutex;
Display* _compositor_display = nullptr;
bool _compositor_display_failed = false;

}  // namespace

bool X11Platform::compositor_running() noexcept {
    std::lock_guard lock(_compositor_mutex);
    if (_compositor_display == nullptr) {
        if (_compositor_display_failed) {
            return false;
        }
        _compositor_display = XOpenDisplay(nullptr);
        if (_compositor_display == nullptr) {
            _compositor_display_failed = true;
            return false;
        }
    }
    // A compositing manager owns the _NET_WM_CM_S<screen> selection.
    const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(_compositor_display));
    const Atom selection = XInternAtom(_compositor_display, name.c_str(), False);
    if (selection == None) {
        return false;
    }
    return XGetSelectionOwner(_compositor_display, selection) != None;
}

}  // namespace tavaro::platform
