#pragma once

#include <array>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/platform.h"

// The kind of application a dictation goes to (email, code, chat, document or
// general), from the executable of the foreground window and, for browsers,
// its title. Local lookups only: safe to call on the UI thread.
namespace tavaro::pipeline {

using AppEntry = std::pair<std::string_view, std::string_view>;  // executable, app context

// Windows executable names.
extern const std::array<AppEntry, 28> kAppContexts;
extern const std::array<std::string_view, 6> kBrowserProcesses;

struct TitleKeywords {
    std::string_view context;
    std::array<std::string_view, 8> keywords;  // unused slots are empty
};
// Tried in order, and within each context its keywords in order.
extern const std::array<TitleKeywords, 4> kBrowserTitleKeywords;

// The same idea for the executable names of Linux desktops.
extern const std::array<AppEntry, 37> kLinuxAppContexts;
extern const std::array<std::string_view, 11> kLinuxBrowserProcesses;

struct AppContextTables {
    std::span<const AppEntry> apps;
    std::span<const std::string_view> browsers;
};
extern const AppContextTables kWindowsAppTables;
extern const AppContextTables kLinuxAppTables;
// The tables of the system this build targets.
const AppContextTables& native_app_tables();

// The lower-cased file name of the foreground window's executable; "" when
// unknown.
std::string get_foreground_process(platform::Platform& platform);
// The lower-cased title of the foreground window; "" when unknown.
std::string get_foreground_title(platform::Platform& platform);

using DebugSink = std::function<void(std::string_view)>;

// The app context of an executable name and window title (both lower case).
// debug, when set, receives the "App context: ..." line of a hit.
std::string detect_app_context(std::string_view process, std::string_view title,
                               const AppContextTables& tables, const DebugSink& debug = {});

// The app context of the current foreground window, with the native tables;
// hits are written to the debug console. Never throws.
std::string detect_app_context(platform::Platform& platform) noexcept;

}  // namespace tavaro::pipeline
