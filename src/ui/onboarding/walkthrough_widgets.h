#pragma once

#include <QColor>
#include <QEvent>
#include <QFont>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <functional>

namespace tavaro::onboarding {

// A flat button of a fixed size: fill, hover fill, text colour and a 2-px
// border that starts in the fill's colour (invisible) until a pulse uses it.
class FlatButton final : public QPushButton {
    Q_OBJECT

  public:
    FlatButton(const QString& text, QWidget* parent, int width, int height, int radius,
               const QFont& font);

    // The border follows the new fill.
    void set_colors(const QColor& fill, const QColor& hover, const QColor& text);
    void set_border(const QColor& c);
    QColor fill() const { return fill_; }
    QColor border() const { return border_; }

  private:
    void restyle();

    QColor fill_;
    QColor hover_;
    QColor text_;
    QColor border_;
    int radius_;
};

// A label on a rounded background; the radius shrinks to half the height.
class Badge final : public QLabel {
    Q_OBJECT

  public:
    Badge(const QString& text, QWidget* parent, int radius);

    void set_colors(const QColor& text, const QColor& background);
    QColor text_color() const { return text_; }
    QColor background() const { return background_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QColor text_;
    QColor background_;
    int radius_;
};

// Watches one widget's events, in addition to whatever filters it has; dies
// with the widget. Never consumes an event.
class EventHook final : public QObject {
    Q_OBJECT

  public:
    EventHook(QWidget* watched, std::function<void(QEvent::Type)> on_event);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    std::function<void(QEvent::Type)> on_event_;
};

}  // namespace tavaro::onboarding
