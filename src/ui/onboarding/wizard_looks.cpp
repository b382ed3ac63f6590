/*
 * Builds the labels, buttons, cards and badges of a wizard with fonts and style sheets already
 * applied. The builders return widgets without a parent, so the caller must put them into a layout
 * or give them one, or else delete them. Colours arrive as style sheet text, and recolouring
 * replaces the widget's whole sheet, which is why the builders and the later recolouring share the
 * same two styling functions.
 */
#include "ui/onboarding/wizard_looks.h"

#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <algorithm>

#include "ui/common/fonts.h"

namespace tavaro::onboarding {
namespace {

// A label that wraps its text at a given width: as wide as the text up to
// that width, as high as the wrapped lines. Layouts that place it by
// alignment ask only its size hint, which for a plain word-wrapping QLabel
// is one guessed line, and would cut the rest.
class WrappedLabel final : public QLabel {
  public:
    WrappedLabel(const QString& text, int wrap_width) : QLabel(text), wrap_width_(wrap_width) {
        setWordWrap(true);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override {
        const QMargins m = contentsMargins();
        // Measured without word wrap in a huge rectangle, so only line breaks in the text itself
        // count. The extra pixel keeps rounding from wrapping a text that just fits: at a wrap
        // width of 400, a text of 120 px without margins gets 121, and one of 900 gets 400.
        const int natural = fontMetrics()
                                .boundingRect(QRect(0, 0, 100'000, 100'000), Qt::AlignLeft, text())
                                .width() +
                            m.left() + m.right() + 1;
        const int width = std::min(wrap_width_, natural);
        // An empty status line keeps its line, so the form does not jump.
        const int one_line = fontMetrics().height() + m.top() + m.bottom();
        return {width, std::max(one_line, heightForWidth(width))};
    }
    // Keeps a tight layout from squeezing the label below its wrapped height.
    QSize minimumSizeHint() const override { return sizeHint(); }

  private:
    int wrap_width_;
};

}  // namespace

QLabel* wizard_label(const QString& text, const QString& object_name, int point_size, bool bold,
                     const char* color, int wrap_width, bool centred) {
    // A width of 0 or less gives a plain label that does not wrap.
    QLabel* label = wrap_width > 0 ? new WrappedLabel(text, wrap_width) : new QLabel(text);
    label->setObjectName(object_name);
    label->setFont(ui::font(point_size, bold));
    set_label_color(label, color);
    if (centred) {
        label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    }
    return label;
}

QLabel* wizard_heading(const QString& text) {
    return wizard_label(text, QStringLiteral("onboarding_heading"), 20, true, "#e6edf3");
}

QPushButton* wizard_button(const QString& text, const QString& object_name, int width, int height,
                           const char* fill, const char* hover, const char* text_color) {
    auto* b = new QPushButton(text);
    b->setObjectName(object_name);
    b->setFixedSize(width, height);
    b->setCursor(Qt::PointingHandCursor);
    // The wizard drives everything by pointer; Enter belongs to the window.
    b->setAutoDefault(false);
    style_wizard_button(b, fill, hover, text_color);
    return b;
}

void style_wizard_button(QPushButton* button, const char* fill, const char* hover,
                         const char* text_color) {
    // Every rule is stated again because the new sheet replaces the old one; a rule left out here
    // would be lost at the first recolouring.
    button->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %3; border: none; border-radius: 6px;"
                       " padding: 2px; }"
                       " QPushButton:hover { background: %2; }"
                       " QPushButton:disabled { color: #6e7681; }")
            .arg(QLatin1String(fill), QLatin1String(hover), QLatin1String(text_color)));
}

QFrame* wizard_card(const QString& object_name, const char* fill, const char* border, int radius) {
    auto* card = new QFrame;
    card->setObjectName(object_name);
    // QLabel derives from QFrame, so a bare QFrame selector would also put the border and fill on
    // the labels inside the card. The name must therefore be usable as a style sheet id.
    card->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border: 1px solid %3;"
                                       " border-radius: %4px; }")
                            .arg(object_name, QLatin1String(fill), QLatin1String(border))
                            .arg(radius));
    return card;
}

QLabel* wizard_badge(const QString& text, const char* fill, int point_size, int pad_x, int pad_y) {
    auto* badge = new QLabel(text);
    badge->setObjectName(QStringLiteral("onboarding_badge"));
    badge->setFont(ui::font(point_size, true));
    // Style sheet padding lists vertical before horizontal, hence pad_y first: pad_x 8 and pad_y 2
    // give "2px 8px".
    badge->setStyleSheet(QStringLiteral("QLabel { background: %1; color: #e6edf3;"
                                        " border-radius: 6px; padding: %2px %3px; }")
                             .arg(QLatin1String(fill))
                             .arg(pad_y)
                             .arg(pad_x));
    // Keeps a layout from stretching the coloured area beyond the text and its padding.
    badge->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return badge;
}

void set_label_color(QLabel* label, const char* color) {
    // Drops all earlier styling of the label, so a badge recoloured this way would lose its fill
    // and padding.
    label->setStyleSheet(
        QStringLiteral("QLabel { color: %1; background: transparent; }").arg(QLatin1String(color)));
}

}  // namespace tavaro::onboarding
