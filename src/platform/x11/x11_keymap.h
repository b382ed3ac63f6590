#pragma once

#include <X11/Xlib.h>

#include <vector>

namespace tavaro::platform {

// Windows virtual-key codes and MOD_* flags in X11 terms. Pure functions apart
// from the keyboard mapping that the connection holds.

inline constexpr unsigned kWinModAlt = 0x0001;
inline constexpr unsigned kWinModControl = 0x0002;
inline constexpr unsigned kWinModShift = 0x0004;
inline constexpr unsigned kWinModWin = 0x0008;
inline constexpr unsigned kWinModNorepeat = 0x4000;

// The keysyms a VK stands for: one for most keys, both sides for the generic
// modifier VKs (Shift, Ctrl, Alt). Empty for a VK without an X equivalent.
std::vector<KeySym> keysyms_for_vk(unsigned vk);

// The keycodes of those keysyms in the connection's current mapping, without
// duplicates; empty when the keyboard has none of them.
std::vector<KeyCode> keycodes_for_vk(Display* display, unsigned vk);

// The X modifier mask for MOD_ALT/CONTROL/SHIFT/WIN; other bits are ignored.
unsigned x_modifiers_for_mod_flags(unsigned mod_flags);

// The mask bit the server has bound to Num Lock (usually Mod2Mask), 0 if none.
unsigned num_lock_mask(Display* display);

}  // namespace tavaro::platform
