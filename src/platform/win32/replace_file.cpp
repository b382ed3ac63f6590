/*
 * Saves and loads whole files through Win32 calls and reports failures through `ec`. A save fills
 * a temporary file beside the target, flushes and closes it, then hands it to the retrying rename.
 * A load checks the kind and size of the opened file before it reads, and returns either the
 * complete content or an empty string with an error. No state is kept between calls.
 */
#include "platform/replace_file.h"

#include <windows.h>

#include <algorithm>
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
            // An earlier attempt in this loop may have left its error here.
            ec.clear();
            return;
        }
        const DWORD error = GetLastError();
        ec.assign(static_cast<int>(error), std::system_category());
        // Only these codes can mean that someone holds the file; any other error, such as a
        // missing source, returns at once.
        const bool held = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ||
                          error == ERROR_LOCK_VIOLATION;
        if (!held || std::chrono::steady_clock::now() >= deadline) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

namespace {

std::error_code last_win32_error() {
    return {static_cast<int>(GetLastError()), std::system_category()};
}

}  // namespace

void write_file_durably(const std::filesystem::path& path, std::string_view bytes,
                        std::error_code& ec) noexcept {
    ec.clear();
    std::filesystem::path tmp = path;
    tmp += ".tmp";
    // Share mode 0 keeps others out of the half-written file, and CREATE_ALWAYS truncates one left
    // by an interrupted run.
    HANDLE h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        ec = last_win32_error();
        return;
    }
    bool ok = true;
    while (ok && !bytes.empty()) {
        DWORD written = 0;
        // WriteFile takes a 32-bit count, so large data goes out in pieces of at most 1 GiB: 2.5
        // GiB takes writes of 1, 1 and 0.5 when each is complete.
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        ok = WriteFile(h, bytes.data(), chunk, &written, nullptr) != 0 && written > 0;
        bytes.remove_prefix(written);
    }
    // Windows has no folder flush; the move below is written through instead.
    ok = ok && FlushFileBuffers(h) != 0;
    // The error is read before CloseHandle, which could replace it.
    if (!ok) {
        ec = last_win32_error();
    }
    // The handle shares nothing, so the file could not be moved while it is open.
    CloseHandle(h);
    if (ok) {
        replace_file(tmp, path, ec);
        ok = !ec;
    }
    if (!ok) {
        DeleteFileW(tmp.c_str());
    }
}

std::string read_regular_file(const std::filesystem::path& path, std::size_t max_bytes,
                              std::error_code& ec) noexcept {
    ec.clear();
    // Full sharing lets others read, write or delete the file meanwhile. A directory usually fails
    // right here, as opening one needs FILE_FLAG_BACKUP_SEMANTICS.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        ec = last_win32_error();
        return {};
    }
    std::string out;
    LARGE_INTEGER size{};
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(h) != FILE_TYPE_DISK || GetFileInformationByHandle(h, &info) == 0 ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        ec = std::make_error_code(std::errc::invalid_argument);
    } else if (GetFileSizeEx(h, &size) == 0) {
        ec = last_win32_error();
    } else if (static_cast<unsigned long long>(size.QuadPart) > max_bytes) {
        ec = std::make_error_code(std::errc::file_too_large);
    } else {
        try {
            // The extra byte leaves room for the read that reports the end: a 10-byte file gets 11
            // bytes, the first read fills 10 and the next returns 0 without growing the buffer.
            out.resize(static_cast<std::size_t>(size.QuadPart) + 1);
            std::size_t used = 0;
            for (;;) {
                // A full buffer means the file grew after its size was taken. With a limit of 100
                // and a reported size of 60, the buffer goes from 61 to 101 bytes; filling all 101
                // proves the limit is exceeded.
                if (used == out.size()) {
                    if (out.size() > max_bytes) {
                        ec = std::make_error_code(std::errc::file_too_large);
                        break;
                    }
                    out.resize(std::min(max_bytes + 1, out.size() * 2));
                }
                DWORD got = 0;
                const auto want =
                    static_cast<DWORD>(std::min<std::size_t>(out.size() - used, 1u << 30));
                if (ReadFile(h, out.data() + used, want, &got, nullptr) == 0) {
                    ec = last_win32_error();
                    break;
                }
                if (got == 0) {
                    break;
                }
                used += got;
            }
            out.resize(used);
        } catch (...) {
            ec = std::make_error_code(std::errc::not_enough_memory);
        }
    }
    CloseHandle(h);
    // A read that failed midway must not pass for the whole file.
    if (ec) {
        out.clear();
    }
    return out;
}

}  // namespace tavaro::platform
