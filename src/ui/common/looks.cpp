/*
 * Creates labels and sets text colour through the WindowText role, starting from the widget's
 * current palette so that its other roles are kept.
 */
#include "ui/common/looks.h"

#include <QLabel>
#include <QPalette>

namespace tavaro::ui {

void set_text_color(QWidget* widget, const QColor& color) {
    QPalette pal = widget->palette();
    pal.setColor(QPalette::WindowText, color);
    widget->setPalette(pal);
}

QLabel* label(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setFont(font);
    set_text_color(l, color);
    return l;
}

}  // namespace tavaro::ui
