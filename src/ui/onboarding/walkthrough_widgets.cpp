#include "ui/onboarding/walkthrough_widgets.h"

#include <QPainter>
#include <QPalette>
#include <algorithm>

#include "ui/common/fonts.h"

namespace tavaro::onboarding {

QString _wt_qstr(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

QColor _wt_color(std::string_view hex) {
    return QColor(_wt_qstr(hex));
}

void _wt_set_text_color(QWidget* w, const QColor& c) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, c);
    w->setPalette(pal);
}

QLabel* _wt_label(const QString& text, int pixel_size, bool bold, std::string_view color,
                  QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(ui::pixel_font(pixel_size, bold));
    _wt_set_text_color(label, _wt_color(color));
    return label;
}

// ---- WtFrame ----------------------------------------------------------------

WtFrame::WtFrame(QWidget* parent, QColor background, QColor border, int border_width, int radius)
    : QFrame(parent),
      _background(background),
      _border(border),
      _border_width(border_width),
      _radius(radius) {
    setFrameShape(QFrame::NoFrame);
}

void WtFrame::set_background(const QColor& c) {
    if (c != _background) {
        _background = c;
        update();
    }
}

void WtFrame::set_border(const QColor& c) {
    if (c != _border) {
        _border = c;
        update();
    }
}

void WtFrame::paintEvent(QPaintEvent* /*event*/) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const double r = std::max(0, std::min({_radius, height() / 2, width() / 2}));
    const QRectF outer = QRectF(rect());
    if (_border_width <= 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(_background);
        p.drawRoundedRect(outer, r, r);
        return;
    }
    // The border is the outer rounded shape, the fill an inset one on top.
    const double bw = _border_width;
    p.setPen(Qt::NoPen);
    p.setBrush(_border);
    p.drawRoundedRect(outer, r, r);
    p.setBrush(_background);
    const double inner_r = std::max(0.0, r - bw);
    p.drawRoundedRect(outer.adjusted(bw, bw, -bw, -bw), inner_r, inner_r);
}

// ---- WtButton ---------------------------------------------------------------

WtButton::WtButton(const QString& text, QWidget* parent, int width, int height, int radius,
                   const QFont& font)
    : QPushButton(text, parent), _radius(radius) {
    setFixedSize(width, height);
    setFont(font);
    setFocusPolicy(Qt::NoFocus);
}

void WtButton::set_colors(const QColor& fill, const QColor& hover, const QColor& text) {
    _fill = fill;
    _hover = hover;
    _text = text;
    _border = fill;
    _restyle();
}

void WtButton::set_border(const QColor& c) {
    if (c != _border) {
        _border = c;
        _restyle();
    }
}

void WtButton::_restyle() {
    const auto css = [](const QColor& c) {
        return c.alpha() == 0 ? QStringLiteral("transparent") : c.name(QColor::HexRgb);
    };
    const QColor border_hover = _border == _fill ? _hover : _border;
    setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: %3; border: 2px solid "
                                 "%4; border-radius: %5px; padding: 0px; }"
                                 "QPushButton:hover { background-color: %2; border-color: %6; }"
                                 "QPushButton:disabled { color: #7d8590; }")
                      .arg(css(_fill), css(_hover), css(_text), css(_border),
                           QString::number(_radius), css(border_hover)));
}

// ---- WtBadge ----------------------------------------------------------------

WtBadge::WtBadge(const QString& text, QWidget* parent, int radius)
    : QLabel(text, parent), _radius(radius) {}

void WtBadge::set_colors(const QColor& text, const QColor& background) {
    _text = text;
    _background = background;
    _wt_set_text_color(this, text);
    update();
}

void WtBadge::paintEvent(QPaintEvent* event) {
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(Qt::NoPen);
        p.setBrush(_background);
        const double r = std::max(0, std::min({_radius, height() / 2, width() / 2}));
        p.drawRoundedRect(QRectF(rect()), r, r);
    }
    QLabel::paintEvent(event);
}

// ---- WtEventHook ------------------------------------------------------------

WtEventHook::WtEventHook(QWidget* watched, std::function<void(QEvent::Type)> on_event)
    : QObject(watched), _on_event(std::move(on_event)) {
    watched->installEventFilter(this);
}

bool WtEventHook::eventFilter(QObject* /*watched*/, QEvent* event) {
    if (_on_event) {
        _on_event(event->type());
    }
    return false;
}

}  // namespace tavaro::onboarding
