#pragma once

#include <filesystem>
#include <string>

namespace tavaro::platform {

// The name of `path` for C libraries that take a `const char*` file name,
// libsndfile among them: UTF-8, which they turn back into UTF-16 on Windows,
// and the file system's own bytes elsewhere. path::c_str() cannot be handed
// over because it is UTF-16 on Windows.
inline std::string c_file_name(const std::filesystem::path& path) {
    const std::u8string utf8 = path.u8string();
    return {utf8.begin(), utf8.end()};
}

}  // namespace tavaro::platform
