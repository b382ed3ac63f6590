#pragma once

#include <QFont>
#include <QStringList>

namespace tavaro::ui {

// The one font family list of every window: Segoe UI on Windows; Open Sans,
// its closest free look, elsewhere; colour emoji after both, because Qt does
// not fall back to a colour font for the emoji the windows show.
inline QStringList font_families() {
    return {QStringLiteral("Segoe UI"), QStringLiteral("Open Sans"),
            QStringLiteral("Noto Color Emoji")};
}

// The windows' font at a size in points (dialogs, the wizard, the settings
// window).
inline QFont font(int point_size, bool bold = false) {
    QFont f;
    f.setFamilies(font_families());
    f.setPointSize(point_size);
    f.setBold(bold);
    return f;
}

// The same at a size in pixels: the pill and its mock in the walkthrough
// must fit their fixed pixel sizes whatever the screen's resolution.
inline QFont pixel_font(int pixel_size, bool bold = false) {
    QFont f;
    f.setFamilies(font_families());
    f.setPixelSize(pixel_size);
    f.setBold(bold);
    return f;
}

}  // namespace tavaro::ui
