/*
 * Builds the key folder's path without creating it: XDG_CONFIG_HOME if set and non-empty, else
 * HOME, else the current folder.
 */
#include <cstdlib>

#include "platform/platform.h"

namespace tavaro::platform {

std::filesystem::path secret_key_directory() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg != '\0') {
        return std::filesystem::path(xdg) / "tavaro";
    }
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home != nullptr ? home : ".") / ".config" / "tavaro";
}

}  // namespace tavaro::platform
