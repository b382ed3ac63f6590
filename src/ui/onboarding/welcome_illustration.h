#pragma once

#include <QWidget>

namespace tavaro::onboarding {

// The welcome step's picture, 600 x 148 px: hotkey, speaking, clean-up and
// pasted text as four panels joined by arrows. The key cap always reads
// "F9": it shows the idea, not the user's hotkey.
class WelcomeIllustration final : public QWidget {
  public:
    explicit WelcomeIllustration(QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace tavaro::onboarding
