/*
 * Pins the key tables and the functions built on them: names to virtual-key codes and back, the
 * check for usable hotkeys, the text shown to the user, and the flags and key code used for
 * registration. Most tests walk a list of cases and print the keys of a failing one.
 */
#include "hotkey/key_tables.h"

#include <gtest/gtest.h>

#include <set>

namespace tavaro::hotkey {
namespace {

using Keys = std::vector<std::string>;

TEST(KeyTables, table_sizes_and_shared_vks) {
    EXPECT_EQ(key_string_to_vk().size(), 44u + 26u + 10u);
    // Two fewer than the 80 names above, because names can share a code; the next lines fix which
    // name comes back for 13 and 91.
    EXPECT_EQ(vk_to_key_string().size(), 78u);
    EXPECT_EQ(vk_to_key_string().at(13), "Key.return");
    EXPECT_EQ(vk_to_key_string().at(91), "Key.cmd_l");
    EXPECT_EQ(vk_to_key_string().at(65), "'a'");
    EXPECT_EQ(vk_to_key_string().at(57), "'9'");
    EXPECT_EQ(vk_for_key_string("Key.f12"), 123u);
    EXPECT_EQ(vk_for_key_string("Key.num_lock"), 144u);
    // 0 means that the name has no code. Caps Lock still has a display label, as a later test
    // shows.
    EXPECT_EQ(vk_for_key_string("Key.caps_lock"), 0u);
    EXPECT_EQ(vk_to_mod_flag().size(), 11u);

    const std::set<unsigned> scanned(kBindScanVk.begin(), kBindScanVk.end());
    EXPECT_EQ(scanned.size(), 70u);
    EXPECT_EQ(kBindScanVk.front(), 48u);
    // 36 entries, as many as ten digits and 26 letters, come before F1.
    EXPECT_EQ(kBindScanVk[36], 112u);
    EXPECT_EQ(kBindScanVk.back(), 92u);
    // 16, 17 and 18 are the Windows codes for Shift, Ctrl and Alt without a side. Scanned next to
    // 160 and 162, they would make one held key count twice.
    for (unsigned never : {16u, 17u, 18u, 8u, 44u, 145u, 19u, 144u}) {
        EXPECT_EQ(scanned.count(never), 0u) << never;
    }
    // A scanned code without a name could not be stored as a hotkey.
    for (unsigned vk : scanned) {
        EXPECT_EQ(vk_to_key_string().count(vk), 1u) << vk;
    }
}

// The four invalid rows have no known key besides modifiers; the three valid ones have one, alone
// or next to a modifier.
TEST(KeyTables, invalid_hotkeys) {
    const struct {
        Keys keys;
        bool invalid;
    } cases[] = {
        {{}, true},
        {{"Key.shift_l"}, true},
        {{"Key.hyper"}, true},
        {{"Key.ctrl_l", "Key.hyper"}, true},
        {{"Key.pause"}, false},
        {{"Key.alt", "'x'"}, false},
        {{"Key.f9"}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_invalid_hotkey(c.keys), c.invalid) << ::testing::PrintToString(c.keys);
    }
}

// Modifiers come first whatever the stored order, and both Ctrl keys merge into one "Ctrl". Other
// keys are sorted as text, so F10 stands before F2.
TEST(KeyTables, display_labels_and_text) {
    const struct {
        Keys keys;
        const char* text;
    } cases[] = {
        {{}, "No hotkey"},
        {{"Key.f9"}, "F9"},
        {{"'a'", "Key.shift_l", "Key.ctrl_r"}, "Ctrl + Shift + A"},
        {{"Key.ctrl_l", "Key.ctrl_r", "Key.space"}, "Ctrl + Space"},
        {{"'d'", "Key.cmd_l"}, "Cmd L + D"},
        {{"Key.return"}, "Enter"},
        {{"Key.enter"}, "Enter"},
        {{"Key.cmd"}, "Cmd"},
        {{"Key.f2", "Key.f10"}, "F10 + F2"},
        {{"Key.alt_l", "'7'", "Key.page_up"}, "Alt + 7 + Page Up"},
        {{"Key.caps_lock"}, "Caps"},
        {{"Key.print_screen", "Key.cmd_r"}, "Cmd R + Print Screen"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_hotkey_display(c.keys), c.text) << ::testing::PrintToString(c.keys);
    }
    EXPECT_EQ(key_display_label(" Key.ESC "), "Esc");
}

// 0x4000 is in every row; Ctrl adds 2 and Shift 4, giving 0x4006. Of two main keys the last one
// wins, and with none the code falls back to 120, F9.
TEST(KeyTables, registration_flags_and_main_key) {
    const struct {
        Keys keys;
        unsigned flags;
        unsigned vk;
    } cases[] = {
        {{"Key.ctrl_l", "Key.shift_r", "'a'"}, 0x4006, 65},
        {{"'a'", "'b'"}, 0x4000, 66},
        {{"Key.alt_l"}, 0x4001, 120},
        {{"Key.cmd_r", "Key.hyper", "Key.f1"}, 0x4008, 112},
        {{}, 0x4000, 120},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_hotkey_to_vk(c.keys), std::make_pair(c.flags, c.vk))
            << ::testing::PrintToString(c.keys);
    }
}

}  // namespace
}  // namespace tavaro::hotkey
