/*
 * Both overloads return display text; the optional one passes a known count, zero included, to the
 * int one for wording.
 */
#include "ui/settings/correction_count.h"

namespace tavaro::settings_ui {

std::string correction_count_text(int count) {
    return std::to_string(count) + " user correction" + (count == 1 ? "" : "s") + " saved";
}

std::string correction_count_text(std::optional<int> count) {
    return count ? correction_count_text(*count) : std::string("Loading corrections\u2026");
}

}  // namespace tavaro::settings_ui
