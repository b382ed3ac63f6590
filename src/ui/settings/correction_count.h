#pragma once

#include <string>

namespace tavaro::settings_ui {

// "0 user corrections saved", "1 user correction saved", "2 user corrections saved".
std::string correction_count_text(int count);

}  // namespace tavaro::settings_ui
