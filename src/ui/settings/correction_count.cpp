#include "ui/settings/correction_count.h"

#include <fstream>
#include <nlohmann/json.hpp>

namespace tavaro::settings_ui {

int count_user_corrections(const std::filesystem::path& corrections_path) noexcept {
    try {
        std::ifstream in(corrections_path, std::ios::binary);
        if (!in) {
            return 0;
        }
        // A broken file counts as empty; the store reports it when it loads.
        const auto doc = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
        return doc.is_object() ? static_cast<int>(doc.size()) : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

std::string correction_count_text(int count) {
    return std::to_string(count) + " user correction" + (count == 1 ? "" : "s") + " saved";
}

}  // namespace tavaro::settings_ui
