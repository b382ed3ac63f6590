#include "platform/replace_file.h"

namespace tavaro::platform {

// rename(2) replaces the name atomically whoever holds the old file open.
void replace_file(const std::filesystem::path& from, const std::filesystem::path& to,
                  std::error_code& ec) noexcept {
    std::filesystem::rename(from, to, ec);
}

}  // namespace tavaro::platform
