#include <X11/Xlib.h>

#include <mutex>
#include <string>

#include "platform/x11/x11_platform.h"

namespace tavaro::platform {
namespace {

// One connection for the process, opened at the first question; asking
// every two seconds must not open a connection each time.
std::mutex compositor_mutex;
Display* compositor_display = nullptr;
bool compositor_display_failed = false;

}  // namespace

bool X11Platform::compositor_running() noexcept {
    std::lock_guard lock(compositor_mutex);
    if (compositor_display == nullptr) {
        if (compositor_display_failed) {
            return false;
        }
        compositor_display = XOpenDisplay(nullptr);
        if (compositor_display == nullptr) {
            compositor_display_failed = true;
            return false;
        }
    }
    // A compositing manager owns the NET_WM_CM_S<screen> selection.
    const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(compositor_display));
    const Atom selection = XInternAtom(compositor_display, name.c_str(), False);
    if (selection == None) {
        return false;
    }
    return XGetSelectionOwner(compositor_display, selection) != None;
}

}  // namespace tavaro::platform
