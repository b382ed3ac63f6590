#pragma once

#include <QFont>

namespace tavaro::audio {

// Segoe UI where it exists (Windows), else its closest free look, with an
// emoji font for the warning sign.
QFont _dialog_font(int point_size, bool bold = false);

}  // namespace tavaro::audio
