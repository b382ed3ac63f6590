/*
 * Sends paste chords to the X server and tells whether a modifier is held, both over the object's
 * own display connection. The constructor refuses a server without XTEST, so the later calls can
 * rely on the extension. A chord is first resolved to keycodes, then pressed in order and released
 * in reverse; a failure on the way is raised as std::runtime_error.
 */
#include "platform/x11/x11_input_synthesizer.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <stdexcept>
#include <string>
#include <vector>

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
    // One bit per keycode, 256 in all: keycode 37 is bit 5 of byte 4.
    char keys[32] = {};
    XQueryKeymap(display_.get(), keys);
    bool down = false;
    for (int mod : {ShiftMapIndex, ControlMapIndex, Mod1MapIndex, Mod4MapIndex}) {
        for (int k = 0; k < map->max_keypermod && !down; ++k) {
            // Each modifier owns a row of max_keypermod slots. Unused slots hold 0, which is no
            // key, so they must not be looked up.
            const KeyCode code = map->modifiermap[mod * map->max_keypermod + k];
            down =
                code != 0 && (static_cast<unsigned char>(keys[code / 8]) & (1u << (code % 8))) != 0;
        }
    }
    XFreeModifiermap(map);
    return down;
}

void X11InputSynthesizer::send_paste_chord() {
    send_chord(PasteChord::ctrl_v);
}

void X11InputSynthesizer::send_chord(PasteChord chord) {
    Display* display = display_.get();
    std::vector<KeySym> keys;
    switch (chord) {
        case PasteChord::ctrl_v:
            keys = {XK_Control_L, XK_v};
            break;
        case PasteChord::ctrl_shift_v:
            keys = {XK_Control_L, XK_Shift_L, XK_v};
            break;
        case PasteChord::shift_insert:
            keys = {XK_Shift_L, XK_Insert};
            break;
    }
    // All keys are resolved before any is sent, so a keysym the layout lacks throws while nothing
    // is pressed.
    std::vector<KeyCode> codes;
    for (const KeySym key : keys) {
        const KeyCode code = XKeysymToKeycode(display, key);
        if (code == 0) {
            throw std::runtime_error(std::string("the keyboard mapping has no ") +
                                     XKeysymToString(key) + " key");
        }
        codes.push_back(code);
    }
    X11ErrorTrap trap(display);
    bool sent = true;
    for (const KeyCode code : codes) {
        sent = sent && XTestFakeKeyEvent(display, code, True, CurrentTime) != 0;
    }
    // Modifiers come up last: Control, Shift, v is released as v, Shift, Control.
    for (auto it = codes.rbegin(); it != codes.rend(); ++it) {
        sent = sent && XTestFakeKeyEvent(display, *it, False, CurrentTime) != 0;
    }
    // X errors arrive asynchronously, so the outcome is known only after this sync.
    const int error = trap.sync();
    if (!sent || error != 0) {
        // Never leave a modifier logically held down in the user's session.
        for (auto it = codes.rbegin(); it != codes.rend(); ++it) {
            // Releases every code, since it is unknown which presses got through.
            XTestFakeKeyEvent(display, *it, False, CurrentTime);
        }
        XSync(display, False);
        throw std::runtime_error("sending the paste chord through XTEST failed (X error " +
                                 std::to_string(error) + ")");
    }
}

}  // namespace tavaro::platform
