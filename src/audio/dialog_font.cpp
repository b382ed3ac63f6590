#include "audio/dialog_font.h"

#include <QStringList>

namespace tavaro::audio {

QFont _dialog_font(int point_size, bool bold) {
    QFont font;
    font.setFamilies({QStringLiteral("Segoe UI"), QStringLiteral("Open Sans"),
                      QStringLiteral("Noto Color Emoji")});
    font.setPointSize(point_size);
    font.setBold(bold);
    return font;
}

}  // namespace tavaro::audio
