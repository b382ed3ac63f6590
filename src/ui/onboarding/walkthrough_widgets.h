#pragma once

#include <QColor>
#include <QEvent>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <functional>
#include <string_view>

#include "ui/common/fonts.h"

namespace tavaro::onboarding {

// The walkthrough's fonts are sized in pixels (ui::pixel_font), as the real
// pill's: its page and its 56 px mock buttons were laid out for pixel sizes
// and overflow the wizard's content area in points.
QString _wt_qstr(std::string_view utf8);
QColor _wt_color(std::string_view hex);
// A transparent label in a font and a text colour.
QLabel* _wt_label(const QString& text, int pixel_size, bool bold, std::string_view color,
                  QWidget* parent = nullptr);
void _wt_set_text_color(QWidget* w, const QColor& c);

// A frame with rounded corners, its fill and border painted by hand so the
// pulse can change the border every few hundred milliseconds cheaply. A
// border width of 0 paints the fill only.
class WtFrame final : public QFrame {
    Q_OBJECT

  public:
    WtFrame(QWidget* parent, QColor background, QColor border, int border_width, int radius);

    void set_background(const QColor& c);
    void set_border(const QColor& c);
    QColor background() const { return _background; }
    QColor border() const { return _border; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QColor _background;
    QColor _border;
    int _border_width;
    int _radius;
};

// A flat button of a fixed size: fill, hover fill, text colour and a 2-px
// border that starts in the fill's colour (invisible) until a pulse uses it.
class WtButton final : public QPushButton {
    Q_OBJECT

  public:
    WtButton(const QString& text, QWidget* parent, int width, int height, int radius,
             const QFont& font);

    // The border follows the new fill.
    void set_colors(const QColor& fill, const QColor& hover, const QColor& text);
    void set_border(const QColor& c);
    QColor fill() const { return _fill; }
    QColor hover() const { return _hover; }
    QColor border() const { return _border; }

  private:
    void _restyle();

    QColor _fill;
    QColor _hover;
    QColor _text;
    QColor _border;
    int _radius;
};

// A label on a rounded background; the radius shrinks to half the height.
class WtBadge final : public QLabel {
    Q_OBJECT

  public:
    WtBadge(const QString& text, QWidget* parent, int radius);

    void set_colors(const QColor& text, const QColor& background);
    QColor text_color() const { return _text; }
    QColor background() const { return _background; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QColor _text;
    QColor _background;
    int _radius;
};

// Watches one widget's events, in addition to whatever filters it has; dies
// with the widget. Never consumes an event.
class WtEventHook final : public QObject {
    Q_OBJECT

  public:
    WtEventHook(QWidget* watched, std::function<void(QEvent::Type)> on_event);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    std::function<void(QEvent::Type)> _on_event;
};

}  // namespace tavaro::onboarding
