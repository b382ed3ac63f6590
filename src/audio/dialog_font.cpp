/*
 * Builds dialog fonts by passing size and weight to ui_font.
 */
#include "audio/dialog_font.h"

#include "app/ui_fonts.h"

#include <QStringList>

namespace tavaro::audio {

QFont _dialog_font(int point_size, bool bold) {
    return ui_font(point_size, bold);
}

}  // namespace tavaro::audio
