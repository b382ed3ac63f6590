#pragma once

#include <filesystem>
#include <string>

namespace tavaro::settings_ui {

// The number of members of the JSON object in `corrections_path`; 0 when the
// file is missing, cannot be read or parsed, or holds no object.
int count_user_corrections(const std::filesystem::path& corrections_path) noexcept;

// "0 user corrections saved", "1 user correction saved", "2 user corrections saved".
std::string correction_count_text(int count);

}  // namespace tavaro::settings_ui
