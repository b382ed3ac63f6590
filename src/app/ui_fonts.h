#pragma once

#include <QStringList>

namespace tavaro {

// The one font family list of every window: Segoe UI on Windows; Open Sans,
// its closest free look, elsewhere; colour emoji after both, because Qt does
// not fall back to a colour font for the emoji the windows show.
inline QStringList ui_font_families() {
    return {QStringLiteral("Segoe UI"), QStringLiteral("Open Sans"),
            QStringLiteral("Noto Color Emoji")};
}

}  // namespace tavaro
