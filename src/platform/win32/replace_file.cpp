#include "platform/replace_file.h"

#include <windows.h>

#include <chrono>
#include <thread>

namespace tavaro::platform {

void replace_file(const std::filesystem::path& from, const std::filesystem::path& to,
                  std::error_code& ec) noexcept {
    // Readers hold a file for a moment; trying again every millisecond for a
    // second finds a moment between them without stalling long on a file
    // that stays locked.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (;;) {
        if (MoveFileExW(from.c_str(), to.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) {
            ec.clear();
            return;
        }
        const DWORD error = GetLastError();
        ec.assign(static_cast<int>(error), std::system_category());
        const bool held = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ||
                          error == ERROR_LOCK_VIOLATION;
        if (!held || std::chrono::steady_clock::now() >= deadline) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace tavaro::platform
