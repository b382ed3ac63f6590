/*
 * The button turns its stored colours into a style sheet, rebuilt when they change, while the
 * label paints its own rounded background and leaves the text to QLabel. The event hook installs
 * itself as a filter on one widget and reports each event's type to a callback before the event
 * goes on.
 */
#include "ui/onboarding/walkthrough_widgets.h"

#include <QPainter>
#include <QPalette>
#include <algorithm>

#include "ui/common/looks.h"

namespace tavaro::onboarding {

// ---- FlatButton ---------------------------------------------------------------

FlatButton::FlatButton(const QString& text, QWidget* parent, int width, int height, int radius,
                       const QFont& font)
    : QPushButton(text, parent), radius_(radius) {
    setFixedSize(width, height);
    setFont(font);
    setFocusPolicy(Qt::NoFocus);
}

void FlatButton::set_colors(const QColor& fill, const QColor& hover, const QColor& text) {
    fill_ = fill;
    hover_ = hover;
    text_ = text;
    border_ = fill;
    restyle();
}

void FlatButton::set_border(const QColor& c) {
    if (c != border_) {
        border_ = c;
        restyle();
    }
}

void FlatButton::restyle() {
    const auto css = [](const QColor& c) {
        // HexRgb drops the alpha, so a half-transparent colour is drawn solid; only alpha 0 stays
        // see-through.
        return c.alpha() == 0 ? QStringLiteral("transparent") : c.name(QColor::HexRgb);
    };
    // A border that matches the fill follows it into the hover colour and stays invisible; one set
    // apart by set_border keeps its colour under the pointer.
    const QColor border_hover = border_ == fill_ ? hover_ : border_;
    setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: %3; border: 2px solid "
                                 "%4; border-radius: %5px; padding: 0px; }"
                                 "QPushButton:hover { background-color: %2; border-color: %6; }"
                                 "QPushButton:disabled { color: #7d8590; }")
                      .arg(css(fill_), css(hover_), css(text_), css(border_),
                           QString::number(radius_), css(border_hover)));
}

// ---- Badge ----------------------------------------------------------------

Badge::Badge(const QString& text, QWidget* parent, int radius)
    : QLabel(text, parent), radius_(radius) {}

void Badge::set_colors(const QColor& text, const QColor& background) {
    text_ = text;
    background_ = background;
    ui::set_text_color(this, text);
    update();
}

void Badge::paintEvent(QPaintEvent* event) {
    {
        // The inner scope ends this painter before QLabel opens its own, as a widget can have only
        // one active painter.
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(Qt::NoPen);
        p.setBrush(background_);
        // A radius of 12 on a label 16 px high becomes 8; an empty label gives 0.
        const double r = std::max(0, std::min({radius_, height() / 2, width() / 2}));
        p.drawRoundedRect(QRectF(rect()), r, r);
    }
    QLabel::paintEvent(event);
}

// ---- EventHook ------------------------------------------------------------

EventHook::EventHook(QWidget* watched, std::function<void(QEvent::Type)> on_event)
    : QObject(watched), on_event_(std::move(on_event)) {
    watched->installEventFilter(this);
}

bool EventHook::eventFilter(QObject* /*watched*/, QEvent* event) {
    if (on_event_) {
        on_event_(event->type());
    }
    return false;
}

}  // namespace tavaro::onboarding
