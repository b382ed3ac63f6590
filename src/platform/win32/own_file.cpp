#include "platform/own_file.h"

#include <windows.h>

namespace tavaro::platform {

namespace {

// A user's application data is private to them on Windows, so ownership is
// not checked; links (and other reparse points) and devices are refused.
std::string reason_for(DWORD attributes) {
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return "is a symbolic link";
    }
    if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
        return "is not a regular file";
    }
    return {};
}

}  // namespace

std::string foreign_file_reason(const std::filesystem::path& path) noexcept {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                   ? std::string()
                   : "cannot be examined";
    }
    return reason_for(attributes);
}

void touch_own_file(const std::filesystem::path& path, std::error_code& ec) noexcept {
    ec.clear();
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself rather than its
    // target, so that it can be refused below.
    HANDLE h =
        CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        ec = {static_cast<int>(GetLastError()), std::system_category()};
        return;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(h, &info) == 0) {
        ec = {static_cast<int>(GetLastError()), std::system_category()};
    } else if (GetFileType(h) != FILE_TYPE_DISK || !reason_for(info.dwFileAttributes).empty()) {
        ec = std::make_error_code(std::errc::operation_not_permitted);
    }
    CloseHandle(h);
}

}  // namespace tavaro::platform
