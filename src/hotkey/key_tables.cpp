/*
 * Turns key strings into Windows virtual-key codes, RegisterHotKey arguments and display text. One
 * string-to-code map is built from a literal list plus computed ranges, and the reverse map is
 * derived from it. The validity check and the hotkey parser share one lookup, where 0 means
 * unknown, while the display path works on the text alone and needs no table entry. The maps are
 * function-local statics, built on first use and only read afterwards.
 */
#include "hotkey/key_tables.h"

#include <algorithm>
#include <cctype>
#include <tuple>

namespace tavaro::hotkey {
namespace {

struct NamedKey {
    const char* key_string;
    unsigned vk;
};

// Two strings may share a code, as Key.cmd and Key.cmd_l do with 91, but no entry may use 0, which
// vk_for_key_string returns for an unknown string.
constexpr NamedKey kNamedKeys[] = {
    {"Key.ctrl", 17},         {"Key.ctrl_l", 162},      {"Key.ctrl_r", 163}, {"Key.alt", 18},
    {"Key.alt_l", 164},       {"Key.alt_r", 165},       {"Key.shift", 16},   {"Key.shift_l", 160},
    {"Key.shift_r", 161},     {"Key.cmd", 91},          {"Key.cmd_l", 91},   {"Key.cmd_r", 92},
    {"Key.space", 32},        {"Key.enter", 13},        {"Key.return", 13},  {"Key.tab", 9},
    {"Key.esc", 27},          {"Key.backspace", 8},     {"Key.delete", 46},  {"Key.insert", 45},
    {"Key.home", 36},         {"Key.end", 35},          {"Key.page_up", 33}, {"Key.page_down", 34},
    {"Key.up", 38},           {"Key.down", 40},         {"Key.left", 37},    {"Key.right", 39},
    {"Key.print_screen", 44}, {"Key.scroll_lock", 145}, {"Key.pause", 19},   {"Key.num_lock", 144},
};

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        // The cast matters: std::tolower is undefined for a negative char, which a non-ASCII byte
        // can be.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

std::string trim(std::string_view s) {
    const auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!s.empty() && is_space(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && is_space(s.back())) {
        s.remove_suffix(1);
    }
    return std::string(s);
}

}  // namespace

// std::less<> lets vk_for_key_string search with a string_view without building a std::string.
const std::map<std::string, unsigned, std::less<>>& key_string_to_vk() {
    static const auto table = [] {
        std::map<std::string, unsigned, std::less<>> t;
        for (unsigned n = 1; n <= 12; ++n) {
            // Key.f9 gives 111 + 9 = 120, the same value as kVkF9.
            t["Key.f" + std::to_string(n)] = 111 + n;
        }
        for (const auto& k : kNamedKeys) {
            t[k.key_string] = k.vk;
        }
        for (char c = 'a'; c <= 'z'; ++c) {
            // Letter keys are stored in lower case with their quotes, so 'c' in quotes maps to 67,
            // while a quoted capital is not found.
            t[std::string("'") + c + "'"] = static_cast<unsigned>(c - 'a') + 65;
        }
        for (char c = '0'; c <= '9'; ++c) {
            t[std::string("'") + c + "'"] = static_cast<unsigned>(c - '0') + 48;
        }
        return t;
    }();
    return table;
}

const std::map<unsigned, unsigned>& vk_to_mod_flag() {
    static const std::map<unsigned, unsigned> table = {
        {17, kModControl}, {162, kModControl}, {163, kModControl}, {18, kModAlt},
        {164, kModAlt},    {165, kModAlt},     {16, kModShift},    {160, kModShift},
        {161, kModShift},  {91, kModWin},      {92, kModWin},
    };
    return table;
}

const std::map<unsigned, std::string>& vk_to_key_string() {
    static const auto table = [] {
        std::map<unsigned, std::string> t;
        for (const auto& [key_string, vk] : key_string_to_vk()) {
            // emplace keeps the first string met for a code, and the source map is sorted, so
            // Key.cmd would win over Key.cmd_l and Key.enter over Key.return. The assignments
            // below must therefore come after this loop.
            t.emplace(vk, key_string);
        }
        // Where two key strings share a VK, the capture stores this one.
        t[13] = "Key.return";
        t[91] = "Key.cmd_l";
        return t;
    }();
    return table;
}

// Modifiers come last and only as left and right codes; the generic 16, 17 and 18 are left out.
// Each code here also has an entry in vk_to_key_string.
const std::array<unsigned, 70> kBindScanVk = {
    48,  49,  50,  51,  52,  53,  54,  55,  56,  57,  65,  66,  67,  68,  69, 70, 71, 72,
    73,  74,  75,  76,  77,  78,  79,  80,  81,  82,  83,  84,  85,  86,  87, 88, 89, 90,
    112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 32,  13,  9,  27, 38, 40,
    37,  39,  45,  46,  36,  35,  33,  34,  162, 163, 160, 161, 164, 165, 91, 92,
};

unsigned vk_for_key_string(std::string_view key_str) {
    const auto& table = key_string_to_vk();
    const auto it = table.find(key_str);
    return it == table.end() ? 0 : it->second;
}

bool is_modifier_vk(unsigned vk) {
    return vk_to_mod_flag().count(vk) != 0;
}

bool is_invalid_hotkey(const std::vector<std::string>& key_strings) {
    // none_of is true for an empty list. An unknown string is merely ignored, so one known main
    // key beside it still makes the hotkey valid.
    return std::none_of(key_strings.begin(), key_strings.end(), [](const std::string& k) {
        const unsigned vk = vk_for_key_string(k);
        return vk != 0 && !is_modifier_vk(vk);
    });
}

// Strips the prefix and quotes, then tries the aliases, function keys, single characters and
// finally word capitals. Key.ctrl_r becomes Ctrl, Key.f9 becomes F9 and Key.page_up becomes Page
// Up.
std::string key_display_label(std::string_view key_str) {
    std::string token(key_str);
    for (auto pos = token.find("Key."); pos != std::string::npos; pos = token.find("Key.")) {
        token.erase(pos, 4);
    }
    token.erase(std::remove(token.begin(), token.end(), '\''), token.end());
    token = trim(lower(token));

    static const std::map<std::string, std::string, std::less<>> aliases = {
        {"ctrl", "Ctrl"},     {"ctrl_l", "Ctrl"},    {"ctrl_r", "Ctrl"},  {"alt", "Alt"},
        {"alt_l", "Alt"},     {"alt_r", "Alt"},      {"shift", "Shift"},  {"shift_l", "Shift"},
        {"shift_r", "Shift"}, {"space", "Space"},    {"return", "Enter"}, {"enter", "Enter"},
        {"esc", "Esc"},       {"caps_lock", "Caps"},
    };
    if (const auto it = aliases.find(token); it != aliases.end()) {
        return it->second;
    }
    if (token.size() > 1 && token[0] == 'f' &&
        std::all_of(token.begin() + 1, token.end(),
                    [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; })) {
        return upper(token);
    }
    if (token.size() == 1) {
        return upper(token);
    }
    std::string out;
    bool word_start = true;
    for (char c : token) {
        if (c == '_') {
            out += ' ';
            word_start = true;
        } else if (c == ' ') {
            out += c;
            word_start = true;
        } else {
            const auto uc = static_cast<unsigned char>(c);
            out += static_cast<char>(word_start ? std::toupper(uc) : std::tolower(uc));
            word_start = false;
        }
    }
    return out;
}

std::string format_hotkey_display(const std::vector<std::string>& keys) {
    if (keys.empty()) {
        return "No hotkey";
    }
    std::vector<std::string> labels;
    labels.reserve(keys.size());
    for (const auto& k : keys) {
        labels.push_back(key_display_label(k));
    }
    const auto rank = [](const std::string& label) {
        if (label == "Ctrl") {
            return 1;
        }
        if (label == "Alt") {
            return 2;
        }
        if (label == "Shift") {
            return 3;
        }
        // Every other label shares this rank and is ordered by its text.
        return 50;
    };
    std::stable_sort(labels.begin(), labels.end(), [&](const std::string& a, const std::string& b) {
        return std::make_tuple(rank(a), std::string_view(a)) <
               std::make_tuple(rank(b), std::string_view(b));
    });
    // unique drops only neighbours, so it relies on the sort. Left Ctrl, right Ctrl and A give
    // Ctrl, Ctrl, A and end as "Ctrl + A".
    labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
    std::string out;
    for (const auto& label : labels) {
        if (!out.empty()) {
            out += " + ";
        }
        out += label;
    }
    return out;
}

std::pair<unsigned, unsigned> parse_hotkey_to_vk(const std::vector<std::string>& keys) {
    // Left Ctrl with A yields 0x4000 | 0x0002 = 0x4002 and 65; an empty list yields 0x4000 and
    // 120. Flags are combined with OR, so pressing both Ctrl keys changes nothing.
    unsigned flags = kModNorepeat;
    unsigned main_vk = kVkF9;
    for (const auto& k : keys) {
        const unsigned vk = vk_for_key_string(k);
        if (vk == 0) {
            continue;
        }
        if (const auto it = vk_to_mod_flag().find(vk); it != vk_to_mod_flag().end()) {
            flags |= it->second;
        } else {
            main_vk = vk;
        }
    }
    return {flags, main_vk};
}

}  // namespace tavaro::hotkey
