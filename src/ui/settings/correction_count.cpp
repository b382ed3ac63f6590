#include "ui/settings/correction_count.h"

namespace tavaro::settings_ui {

std::string correction_count_text(int count) {
    return std::to_string(count) + " user correction" + (count == 1 ? "" : "s") + " saved";
}

}  // namespace tavaro::settings_ui
