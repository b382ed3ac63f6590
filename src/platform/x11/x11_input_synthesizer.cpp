#include "platform/x11/x11_input_synthesizer.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <stdexcept>
#include <string>

#include "platform/x11/x11_error_trap.h"

namespace tavaro::platform {

X11InputSynthesizer::X11InputSynthesizer() {
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(display_.get(), &event_base, &error_base, &major, &minor)) {
        throw std::runtime_error("the X server has no XTEST extension");
    }
}

bool X11InputSynthesizer::any_modifier_down() {
    // The server's modifier map knows every key bound to Shift, Control, Alt
    // (Mod1) and the Windows key (Mod4), whatever the layout calls them.
    XModifierKeymap* map = XGetModifierMapping(display_.get());
    if (map == nullptr) {
        return false;
    }
    char keys[32] = {};
    XQueryKeymap(display_.get(), keys);
    bool down = false;
    for (int mod : {ShiftMapIndex, ControlMapIndex, Mod1MapIndex, Mod4MapIndex}) {
        for (int k = 0; k < map->max_keypermod && !down; ++k) {
            const KeyCode code = map->modifiermap[mod * map->max_keypermod + k];
            down =
                code != 0 && (static_cast<unsigned char>(keys[code / 8]) & (1u << (code % 8))) != 0;
        }
    }
    XFreeModifiermap(map);
    return down;
}

void X11InputSynthesizer::send_paste_chord() {
    Display* display = display_.get();
    const KeyCode ctrl = XKeysymToKeycode(display, XK_Control_L);
    const KeyCode v = XKeysymToKeycode(display, XK_v);
    if (ctrl == 0 || v == 0) {
        throw std::runtime_error("the keyboard mapping has no Control_L or v key");
    }
    X11ErrorTrap trap(display);
    const bool sent = XTestFakeKeyEvent(display, ctrl, True, CurrentTime) != 0 &&
                      XTestFakeKeyEvent(display, v, True, CurrentTime) != 0 &&
                      XTestFakeKeyEvent(display, v, False, CurrentTime) != 0 &&
                      XTestFakeKeyEvent(display, ctrl, False, CurrentTime) != 0;
    const int error = trap.sync();
    if (!sent || error != 0) {
        // Never leave Ctrl logically held down in the user's session.
        XTestFakeKeyEvent(display, v, False, CurrentTime);
        XTestFakeKeyEvent(display, ctrl, False, CurrentTime);
        throw std::runtime_error("sending Ctrl+V through XTEST failed (X error " +
                                 std::to_string(error) + ")");
    }
}

}  // namespace tavaro::platform
