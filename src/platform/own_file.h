#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace tavaro::platform {

// The app's data files are its user's own regular files. A link there (to
// another program's database, to a file elsewhere) would have the app write
// into what it points to, a FIFO would block an open() forever, and a file
// of another user is not ours to change.

// Why `path` is not one of the app's own files: it is a link, not a regular
// file, or belongs to another user. Empty when it is one, or is missing.
std::string foreign_file_reason(const std::filesystem::path& path) noexcept;

// Creates `path` empty (readable by the user only) when it is missing and
// leaves one of the app's own files as it is, without following a link and
// without waiting on a FIFO or device. Sets `ec` for anything else.
void touch_own_file(const std::filesystem::path& path, std::error_code& ec) noexcept;

}  // namespace tavaro::platform
