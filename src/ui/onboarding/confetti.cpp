#include "ui/onboarding/confetti.h"

namespace tavaro::onboarding {

ConfettiCanvas::ConfettiCanvas(QWidget* parent) : QWidget(parent) {}

Confetti::Confetti(QObject* parent) : QObject(parent) {}

Confetti::~Confetti() = default;

void Confetti::_start_confetti(ConfettiCanvas* /*canvas*/) {}

void Confetti::_stop_confetti() {}

bool Confetti::running() const {
    return false;
}

}  // namespace tavaro::onboarding
