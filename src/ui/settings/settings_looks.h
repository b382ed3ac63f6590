#pragma once

#include <QColor>
#include <QComboBox>
#include <QPalette>

namespace tavaro::settings_ui {

// The lists of every section. The row frames' style sheets would otherwise
// leave them in the style's light default, and their check boxes and
// scroll bars dark on dark.
inline constexpr char kListStyle[] =
    "QListWidget { background-color: #343638; color: #dce4ee; border: 1px solid #565b5e;"
    " border-radius: 6px; }"
    " QListWidget::indicator { width: 12px; height: 12px; border: 1px solid #8b949e;"
    " border-radius: 3px; background-color: #2b2b2b; }"
    " QListWidget::indicator:checked { background-color: #1f538d; border: 1px solid #4a8fd9; }"
    " QScrollBar:vertical { background: #2b2b2b; width: 10px; margin: 0px; }"
    " QScrollBar::handle:vertical { background: #565b5e; border-radius: 4px; min-height: 20px; }"
    " QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }"
    " QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }";

// A drop-down in the window's dark colours. Through its palette rather than
// a style sheet, which would take the style's arrow away.
inline void make_dark(QComboBox* box) {
    QPalette pal = box->palette();
    for (const auto role : {QPalette::Button, QPalette::Base, QPalette::Window}) {
        pal.setColor(role, QColor(0x34, 0x36, 0x38));
    }
    for (const auto role : {QPalette::ButtonText, QPalette::Text, QPalette::WindowText}) {
        pal.setColor(role, QColor(0xdc, 0xe4, 0xee));
    }
    pal.setColor(QPalette::Highlight, QColor(0x1f, 0x53, 0x8d));
    pal.setColor(QPalette::HighlightedText, QColor(Qt::white));
    box->setPalette(pal);
}

}  // namespace tavaro::settings_ui
