#include "audio/dialog_font.h"

#include "app/ui_fonts.h"

#include <QStringList>

namespace tavaro::audio {

QFont _dialog_font(int point_size, bool bold) {
    QFont font;
    font.setFamilies(ui_font_families());
    font.setPointSize(point_size);
    font.setBold(bold);
    return font;
}

}  // namespace tavaro::audio
