#include "platform/local_folders.h"

#include <cstdlib>
#include <system_error>

namespace tavaro::platform {

std::filesystem::path executable_directory() {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        return {};
    }
    return self.parent_path();
}

std::filesystem::path local_server_data_directory() {
    // The same folder the server picks by itself, so the app's server and
    // one started by hand share their accounts.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg != '\0') {
        return std::filesystem::path(xdg) / "tavaro-server";
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return std::filesystem::path(home) / ".local" / "share" / "tavaro-server";
    }
    return {};
}

std::filesystem::path local_server_program_name() {
    return "tavaro-server";
}

}  // namespace tavaro::platform
