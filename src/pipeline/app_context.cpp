/*
 * Maps the foreground window to a context name that later steps can use. A window's path and title
 * are first normalised to lower-case, valid UTF-8, because the lookups compare bytes exactly
 * against lower-case tables. The executable name is tried against the application table; a browser
 * instead has its title searched for keywords, and whatever remains is "general". The tables are
 * constant and the lookup keeps no state, so the lookup overload can be run with either system's
 * tables, while the Platform overload adds the window query and the native tables.
 */
#include "pipeline/app_context.h"

#include <algorithm>

#include "core/diagnostic_log.h"
#include "textfix/utf8.h"

namespace tavaro::pipeline {

// Entries must be lower case and carry the ".exe" suffix, since the lookup is an exact comparison.
// The array size is part of the type, so adding a row means changing the count here and in the
// header.
const std::array<AppEntry, 28> kAppContexts = {{
    {"outlook.exe", "email"},
    {"thunderbird.exe", "email"},
    {"code.exe", "code"},
    {"devenv.exe", "code"},
    {"pycharm64.exe", "code"},
    {"pycharm.exe", "code"},
    {"idea64.exe", "code"},
    {"idea.exe", "code"},
    {"sublime_text.exe", "code"},
    {"notepad++.exe", "code"},
    {"cursor.exe", "code"},
    {"windsurf.exe", "code"},
    {"windowsterminal.exe", "code"},
    {"cmd.exe", "code"},
    {"powershell.exe", "code"},
    {"wt.exe", "code"},
    {"slack.exe", "chat"},
    {"discord.exe", "chat"},
    {"teams.exe", "chat"},
    {"ms-teams.exe", "chat"},
    {"whatsapp.exe", "chat"},
    {"telegram.exe", "chat"},
    {"signal.exe", "chat"},
    {"winword.exe", "document"},
    {"excel.exe", "document"},
    {"powerpnt.exe", "document"},
    {"notion.exe", "document"},
    {"obsidian.exe", "document"},
}};

const std::array<std::string_view, 6> kBrowserProcesses = {
    "chrome.exe", "msedge.exe", "firefox.exe", "brave.exe", "opera.exe", "vivaldi.exe",
};

// Order decides between competing matches: a browser title "gmail - github" gives "email", because
// that group is searched before "code". Keywords match anywhere in the title, even inside a longer
// word, so short ones need care. A group has eight slots, and "code" already fills them all.
const std::array<TitleKeywords, 4> kBrowserTitleKeywords = {{
    {"email",
     {"gmail", "outlook.com", "outlook.live", "yahoo mail", "protonmail", "zoho mail",
      "mail.google"}},
    {"chat", {"whatsapp", "telegram", "discord", "slack", "messenger", "signal", "google chat"}},
    {"code",
     {"github", "gitlab", "bitbucket", "stackoverflow", "stack overflow", "codepen", "replit",
      "codesandbox"}},
    {"document",
     {"google docs", "google sheets", "google slides", "notion.so", "dropbox paper", "overleaf"}},
}};

// /proc/PID/exe names: the IDE launchers, terminals and Electron apps as
// Debian and the vendors' packages install them.
const std::array<AppEntry, 37> kLinuxAppContexts = {{
    {"thunderbird", "email"},
    {"evolution", "email"},
    {"geary", "email"},
    {"code", "code"},
    {"codium", "code"},
    {"cursor", "code"},
    {"idea", "code"},
    {"pycharm", "code"},
    {"clion", "code"},
    {"goland", "code"},
    {"webstorm", "code"},
    {"phpstorm", "code"},
    {"rider", "code"},
    {"rustrover", "code"},
    {"sublime_text", "code"},
    {"gnome-terminal-server", "code"},
    {"konsole", "code"},
    {"kitty", "code"},
    {"alacritty", "code"},
    {"xterm", "code"},
    {"wezterm-gui", "code"},
    {"datagrip", "code"},
    {"rubymine", "code"},
    {"zed", "code"},
    {"xfce4-terminal", "code"},
    {"tilix", "code"},
    {"terminator", "code"},
    {"slack", "chat"},
    {"discord", "chat"},
    {"telegram-desktop", "chat"},
    {"signal-desktop", "chat"},
    {"teams-for-linux", "chat"},
    {"element-desktop", "chat"},
    {"soffice.bin", "document"},
    {"obsidian", "document"},
    {"notion-app", "document"},
    {"abiword", "document"},
}};

// A browser belongs here and not in the application table: a hit there would end the lookup before
// the title is searched.
const std::array<std::string_view, 11> kLinuxBrowserProcesses = {
    "firefox", "firefox-esr", "firefox-bin", "chromium", "chrome",   "google-chrome",
    "brave",   "opera",       "vivaldi-bin", "msedge",   "epiphany",
};

// These hold spans, not copies. The arrays they view are defined above in the same source file and
// live as long as the program.
const AppContextTables kWindowsAppTables{kAppContexts, kBrowserProcesses};
const AppContextTables kLinuxAppTables{kLinuxAppContexts, kLinuxBrowserProcesses};

// If the macro is undefined, the preprocessor takes it as 0 and the Windows tables are chosen.
const AppContextTables& native_app_tables() {
#if TAVARO_LINUX_APP_NAMES
    return kLinuxAppTables;
#else
    return kWindowsAppTables;
#endif
}

namespace {

// The text is made valid UTF-8 before it is lower-cased, so a title with broken bytes still
// reaches utf8_lower in a form it can read.
std::string lower(std::string_view text) {
    return textfix::utf8_lower(textfix::to_valid_utf8(text));
}

// Both separators count on every system: "C:\Apps\Code.exe" gives "Code.exe" and "/usr/bin/kitty"
// gives "kitty". A path without a separator is returned whole, and one that ends in a separator
// gives "".
std::string file_name(std::string_view path) {
    const std::size_t slash = path.find_last_of("/\\");
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

// Queries the window anew, as get_foreground_title does. The focus can move between two such
// calls, so their results need not describe the same window.
std::string get_foreground_process(platform::Platform& platform) {
    return lower(file_name(platform.foreground_window().process_path));
}

std::string get_foreground_title(platform::Platform& platform) {
    return lower(platform.foreground_window().title);
}

std::string detect_app_context(std::string_view process, std::string_view title,
                               const AppContextTables& tables, const DebugSink& debug) {
    const auto app = std::find_if(tables.apps.begin(), tables.apps.end(),
                                  [&](const AppEntry& e) { return e.first == process; });
    if (app != tables.apps.end()) {
        if (debug) {
            debug("App context: " + std::string(process) + " -> " + std::string(app->second));
        }
        return std::string(app->second);
    }
    // An unknown executable, including an empty name, ends here as "general" without its title
    // being looked at.
    if (std::find(tables.browsers.begin(), tables.browsers.end(), process) ==
        tables.browsers.end()) {
        return "general";
    }
    for (const TitleKeywords& group : kBrowserTitleKeywords) {
        for (const std::string_view keyword : group.keywords) {
            // The check for empty is needed because find("") succeeds at position 0: an unused
            // slot would otherwise match every title.
            if (keyword.empty() || title.find(keyword) == std::string_view::npos) {
                continue;
            }
            if (debug) {
                // The title is cut to its first 60 characters for the log line only; the match
                // above used all of it.
                debug("App context: " + std::string(process) + " [" +
                      std::string(textfix::first_chars(title, 60)) + "] -> " +
                      std::string(group.context) + " (matched '" + std::string(keyword) + "')");
            }
            return std::string(group.context);
        }
    }
    return "general";
}

std::string detect_app_context(platform::Platform& platform) noexcept {
    try {
        // One look at the foreground window, so name and title belong together.
        const platform::ForegroundWindowInfo info = platform.foreground_window();
        const std::string process = lower(file_name(info.process_path));
        return detect_app_context(process, lower(info.title), native_app_tables(),
                                  [](std::string_view line) { debug_console(line); });
    } catch (...) {
        // A failed window query, conversion or log write costs the caller only the specific
        // context, not the dictation.
        return "general";
    }
}

}  // namespace tavaro::pipeline
