#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace tavaro::platform {

// Moves `from` over `to` in one step, so that a reader finds the old file or
// the new one, never half of either. Windows refuses to replace a file that
// someone has open (a thread reading it, a virus scanner), so there the move
// is retried for about a second before it fails. Sets `ec` on failure.
void replace_file(const std::filesystem::path& from, const std::filesystem::path& to,
                  std::error_code& ec) noexcept;

// Writes `bytes` to `path` through `path` + ".tmp" (readable by the user
// only): the temporary file is flushed to the disk before it replaces the
// old one, and the folder after, so a power cut leaves the old file or the
// new one, never an empty one. On failure (a full disk, an unwritable
// folder, a directory in the file's place) the old file is untouched, no
// temporary file is left behind and `ec` says why.
void write_file_durably(const std::filesystem::path& path, std::string_view bytes,
                        std::error_code& ec) noexcept;

// The whole content of `path` when it is a regular file (a symbolic link to
// one counts) of at most `max_bytes`. Anything else is refused without
// reading: a FIFO would block the read forever and a link to a device such
// as /dev/zero would never end. Sets `ec` when the file is missing, of
// another kind, too large or unreadable; errc::file_too_large for the size.
std::string read_regular_file(const std::filesystem::path& path, std::size_t max_bytes,
                              std::error_code& ec) noexcept;

}  // namespace tavaro::platform
