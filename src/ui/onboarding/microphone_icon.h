#pragma once

#include <QColor>
#include <QWidget>

namespace tavaro::onboarding {

// The microphone step's icon, 64 x 72 px, drawn in the status colour.
class MicrophoneIcon final : public QWidget {
  public:
    explicit MicrophoneIcon(QColor color, QWidget* parent = nullptr);

    QColor color() const { return color_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QColor color_;
};

}  // namespace tavaro::onboarding
