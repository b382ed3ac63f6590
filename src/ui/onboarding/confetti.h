#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace tavaro::onboarding {

// The canvas of the wizard's last step: 620 x 180 px, background #111820.
// It paints the particles of the running confetti and the congratulation.
class ConfettiCanvas final : public QWidget {
    Q_OBJECT

  public:
    explicit ConfettiCanvas(QWidget* parent = nullptr);
};

// Particles falling down a canvas, recycled at the bottom, until stopped or
// the canvas is gone.
class Confetti final : public QObject {
    Q_OBJECT

  public:
    explicit Confetti(QObject* parent = nullptr);
    ~Confetti() override;
    Confetti(const Confetti&) = delete;
    Confetti& operator=(const Confetti&) = delete;

    // Replaces a running animation. Does nothing when `canvas` is null.
    void _start_confetti(ConfettiCanvas* canvas);
    void _stop_confetti();
    // A frame is pending.
    bool running() const;
};

}  // namespace tavaro::onboarding
