#pragma once

#include <QColor>
#include <QFrame>

namespace tavaro::ui {

// A frame with rounded corners and a 1 px border, painted by hand so its
// colours can change every few milliseconds without restyling. The radius
// shrinks to half the frame's height when the frame is lower than twice it.
class RoundedFrame final : public QFrame {
    Q_OBJECT

  public:
    RoundedFrame(QWidget* parent, QColor background, QColor border, int radius);

    void set_background(const QColor& c);
    void set_border(const QColor& c);
    QColor background() const { return _background; }
    QColor border() const { return _border; }

    // Without a compositor the window is clipped by a mask; the corners are
    // then filled too, so no half-transparent edge pixel ever shows black.
    void set_fill_corners(bool fill);

    int effective_radius() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QColor _background;
    QColor _border;
    int _radius;
    bool _fill_corners = false;
};

}  // namespace tavaro::ui
