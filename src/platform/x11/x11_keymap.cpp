/*
 * Translates Windows virtual keys and modifier flags into X keysyms, keycodes and modifier masks.
 * A VK first becomes keysyms, by range arithmetic, a switch for keys with two keysyms, or a table;
 * the connection's mapping then turns those into keycodes. Nothing is cached, so each call sees
 * the mapping Xlib holds at that moment.
 */
#include "platform/x11/x11_keymap.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <algorithm>

namespace tavaro::platform {
namespace {

struct VkKeysym {
    unsigned vk;
    KeySym keysym;
};

// Keys whose VK does not follow from a range rule.
constexpr VkKeysym kNamed[] = {
    {8, XK_BackSpace},
    {9, XK_Tab},
    {12, XK_Clear},
    {13, XK_Return},
    {19, XK_Pause},
    {20, XK_Caps_Lock},
    {27, XK_Escape},
    {32, XK_space},
    {33, XK_Prior},
    {34, XK_Next},
    {35, XK_End},
    {36, XK_Home},
    {37, XK_Left},
    {38, XK_Up},
    {39, XK_Right},
    {40, XK_Down},
    {44, XK_Print},
    {45, XK_Insert},
    {46, XK_Delete},
    {47, XK_Help},
    {91, XK_Super_L},
    {92, XK_Super_R},
    {93, XK_Menu},
    {106, XK_KP_Multiply},
    {107, XK_KP_Add},
    {108, XK_KP_Separator},
    {109, XK_KP_Subtract},
    {110, XK_KP_Decimal},
    {111, XK_KP_Divide},
    {144, XK_Num_Lock},
    {145, XK_Scroll_Lock},
    {160, XK_Shift_L},
    {161, XK_Shift_R},
    {162, XK_Control_L},
    {163, XK_Control_R},
    {164, XK_Alt_L},
    {165, XK_Alt_R},
    {173, XF86XK_AudioMute},
    {174, XF86XK_AudioLowerVolume},
    {175, XF86XK_AudioRaiseVolume},
    {176, XF86XK_AudioNext},
    {177, XF86XK_AudioPrev},
    {178, XF86XK_AudioStop},
    {179, XF86XK_AudioPlay},
    {186, XK_semicolon},
    {187, XK_equal},
    {188, XK_comma},
    {189, XK_minus},
    {190, XK_period},
    {191, XK_slash},
    {192, XK_grave},
    {219, XK_bracketleft},
    {220, XK_backslash},
    {221, XK_bracketright},
    {222, XK_apostrophe},
};

}  // namespace

// Relies on X numbering letters, digits, keypad digits and function keys consecutively, as Windows
// does: VK 0x56 is 0x15 past 0x41 and gives XK_a + 0x15, which is XK_v.
std::vector<KeySym> keysyms_for_vk(unsigned vk) {
    if (vk >= 0x41 && vk <= 0x5A) {  // letters: the lower-case keysym is the key's own
        return {XK_a + (vk - 0x41)};
    }
    if (vk >= 0x30 && vk <= 0x39) {
        return {XK_0 + (vk - 0x30)};
    }
    if (vk >= 0x60 && vk <= 0x69) {
        return {XK_KP_0 + (vk - 0x60)};
    }
    if (vk >= 0x70 && vk <= 0x87) {  // F1 to F24
        return {XK_F1 + (vk - 0x70)};
    }
    // Must come before the table search, which yields a single keysym: VK 165 needs its second one
    // from here.
    switch (vk) {
        case 16:
            return {XK_Shift_L, XK_Shift_R};
        case 17:
            return {XK_Control_L, XK_Control_R};
        case 18:
            return {XK_Alt_L, XK_Alt_R};
        case 165:
            // Many layouts put AltGr on the right Alt key.
            return {XK_Alt_R, XK_ISO_Level3_Shift};
        default:
            break;
    }
    for (const auto& entry : kNamed) {
        if (entry.vk == vk) {
            return {entry.keysym};
        }
    }
    return {};
}

std::vector<KeyCode> keycodes_for_vk(Display* display, unsigned vk) {
    std::vector<KeyCode> codes;
    const auto keysyms = keysyms_for_vk(vk);
    for (std::size_t i = 0; i < keysyms.size(); ++i) {
        const KeyCode code = XKeysymToKeycode(display, keysyms[i]);
        // The AltGr fallback only counts when the layout has no Alt_R at all.
        if (vk == 165 && i > 0 && !codes.empty()) {
            break;
        }
        // A keysym without a key yields 0 and is dropped. Two keysyms on the same key are listed
        // once.
        if (code != 0 && std::find(codes.begin(), codes.end(), code) == codes.end()) {
            codes.push_back(code);
        }
    }
    return codes;
}

// Flags without an X counterpart fall away: 0x4006 gives ControlMask | ShiftMask, and the
// no-repeat bit has to be handled by the caller.
unsigned x_modifiers_for_mod_flags(unsigned mod_flags) {
    unsigned mask = 0;
    if ((mod_flags & kWinModAlt) != 0) {
        mask |= Mod1Mask;
    }
    if ((mod_flags & kWinModControl) != 0) {
        mask |= ControlMask;
    }
    if ((mod_flags & kWinModShift) != 0) {
        mask |= ShiftMask;
    }
    if ((mod_flags & kWinModWin) != 0) {
        mask |= Mod4Mask;
    }
    return mask;
}

unsigned num_lock_mask(Display* display) {
    const KeyCode num_lock = XKeysymToKeycode(display, XK_Num_Lock);
    // Unused slots in the modifier map are 0 as well, so searching for a missing key would match
    // the first empty slot and report a wrong modifier.
    if (num_lock == 0) {
        return 0;
    }
    XModifierKeymap* map = XGetModifierMapping(display);
    if (map == nullptr) {
        return 0;
    }
    unsigned mask = 0;
    // The eight rows are Shift, Lock, Control and Mod1 to Mod5, in the bit order of the masks. Num
    // Lock found in row 4 gives 1 << 4, which is Mod2Mask. The search ends at the first row that
    // has it.
    for (int mod = 0; mod < 8 && mask == 0; ++mod) {
        for (int k = 0; k < map->max_keypermod; ++k) {
            if (map->modifiermap[mod * map->max_keypermod + k] == num_lock) {
                mask = 1u << mod;
                break;
            }
        }
    }
    XFreeModifiermap(map);
    return mask;
}

}  // namespace tavaro::platform
