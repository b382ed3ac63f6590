/*
 * Answers whether a virtual key is held by testing its keycodes in the server's key bitmap; a key
 * the layout lacks counts as up.
 */
#include "platform/x11/x11_key_state_reader.h"

#include "platform/x11/x11_keymap.h"

namespace tavaro::platform {

bool X11KeyStateReader::is_key_down(unsigned vk) {
    const auto keycodes = keycodes_for_vk(display_.get(), vk);
    if (keycodes.empty()) {
        return false;
    }
    char keys[32] = {};
    XQueryKeymap(display_.get(), keys);
    // Either side suffices for a generic modifier.
    for (KeyCode code : keycodes) {
        if ((static_cast<unsigned char>(keys[code / 8]) & (1u << (code % 8))) != 0) {
            return true;
        }
    }
    return false;
}

}  // namespace tavaro::platform
