#pragma once

#include <QColor>
#include <QFrame>

namespace tavaro::ui {

// A frame with rounded corners and a border inside its edge (1 px unless
// told otherwise; 0 paints the fill only), painted by hand so its colours
// can change every few milliseconds without restyling. The radius shrinks to
// half the frame's height when the frame is lower than twice it.
class RoundedFrame final : public QFrame {
    Q_OBJECT

  public:
    RoundedFrame(QWidget* parent, QColor background, QColor border, int radius,
                 int border_width = 1);

    void set_background(const QColor& c);
    void set_border(const QColor& c);
    QColor background() const { return background_; }
    QColor border() const { return border_; }

    // Without a compositor the window is clipped by a mask; the corners are
    // then filled too, so no half-transparent edge pixel ever shows black.
    void set_fill_corners(bool fill);

    int effective_radius() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QColor background_;
    QColor border_;
    int radius_;
    int border_width_;
    bool fill_corners_ = false;
};

}  // namespace tavaro::ui
