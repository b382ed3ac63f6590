#pragma once

#include <optional>
#include <string>

namespace tavaro::settings_ui {

// "0 user corrections saved", "1 user correction saved", "2 user corrections saved".
std::string correction_count_text(int count);
// The same, or "Loading corrections…" while the count is not known yet.
std::string correction_count_text(std::optional<int> count);

}  // namespace tavaro::settings_ui
