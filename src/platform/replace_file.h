#pragma once

#include <filesystem>
#include <system_error>

namespace tavaro::platform {

// Moves `from` over `to` in one step, so that a reader finds the old file or
// the new one, never half of either. Windows refuses to replace a file that
// someone has open (a thread reading it, a virus scanner), so there the move
// is retried for about a second before it fails. Sets `ec` on failure.
void replace_file(const std::filesystem::path& from, const std::filesystem::path& to,
                  std::error_code& ec) noexcept;

}  // namespace tavaro::platform
