#pragma once

#include <QFont>
#include <QStringList>

namespace tavaro {

// The one font family list of every window: Segoe UI on Windows; Open Sans,
// its closest free look, elsewhere; colour emoji after both, because Qt does
// not fall back to a colour font for the emoji the windows show.
inline QStringList ui_font_families() {
    return {QStringLiteral("Segoe UI"), QStringLiteral("Open Sans"),
            QStringLiteral("Noto Color Emoji")};
}

// The windows' font at a size in points (dialogs, the wizard, the settings
// window).
inline QFont ui_font(int point_size, bool bold = false) {
    QFont font;
    font.setFamilies(ui_font_families());
    font.setPointSize(point_size);
    font.setBold(bold);
    return font;
}

// The same at a size in pixels: the pill and its mock in the walkthrough
// must fit their fixed pixel sizes whatever the screen's resolution.
inline QFont ui_pixel_font(int pixel_size, bool bold = false) {
    QFont font;
    font.setFamilies(ui_font_families());
    font.setPixelSize(pixel_size);
    font.setBold(bold);
    return font;
}

}  // namespace tavaro
