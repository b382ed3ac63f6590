#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <stdexcept>
#include <string_view>

class QLabel;
class QWidget;

// The colour and text helpers every window shares.
namespace tavaro::ui {

namespace detail {

constexpr int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    throw std::invalid_argument("a colour's digits are hexadecimal");
}

}  // namespace detail

// "#rrggbb" as an opaque QColor, worked out by the compiler: a colour keeps
// the text the style sheets and the tests write it in, a typo does not
// compile, and constants of it are constexpr.
consteval QColor color(std::string_view hex) {
    if (hex.size() != 7 || hex[0] != '#') {
        throw std::invalid_argument("a colour is written #rrggbb");
    }
    const auto byte = [hex](std::size_t at) {
        return detail::hex_digit(hex[at]) * 16 + detail::hex_digit(hex[at + 1]);
    };
    return QColor(byte(1), byte(3), byte(5));
}

// Text kept as UTF-8 in tables and constants.
inline QString qstr(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// Recolours a widget's text through its palette: cheap enough for colours
// that change every few hundred milliseconds, unlike a style sheet.
void set_text_color(QWidget* widget, const QColor& color);

// A transparent label in a font and a text colour.
QLabel* label(const QString& text, const QFont& font, const QColor& color,
              QWidget* parent = nullptr);

}  // namespace tavaro::ui
