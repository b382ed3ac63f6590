#pragma once

#include <QString>

#include "ui/common/fonts.h"

class QFont;
class QFrame;
class QLabel;
class QPushButton;
class QWidget;

namespace tavaro::onboarding {

// The wizard's recurring fonts (ui::font, in points): the heading font is
// 20 bold, the body font 13, the small font 12.

// A label in `point_size` and `color`, optionally wrapped at `wrap_width` px
// and centred.
QLabel* wizard_label(const QString& text, const QString& object_name, int point_size, bool bold,
                     const char* color, int wrap_width = 0, bool centred = false);
// A "#e6edf3" heading in the heading font.
QLabel* wizard_heading(const QString& text);

// A flat button of a fixed size with its fill, hover fill and text colour.
QPushButton* wizard_button(const QString& text, const QString& object_name, int width, int height,
                           const char* fill, const char* hover, const char* text_color = "#ffffff");
void style_wizard_button(QPushButton* button, const char* fill, const char* hover,
                         const char* text_color);

// A rounded, bordered card; its own border only (children keep theirs).
QFrame* wizard_card(const QString& object_name, const char* fill, const char* border, int radius);
// A coloured badge: the mode's name on its colour.
QLabel* wizard_badge(const QString& text, const char* fill, int point_size, int pad_x, int pad_y);

// Recolours a label (status lines change colour with their text).
void set_label_color(QLabel* label, const char* color);

}  // namespace tavaro::onboarding
