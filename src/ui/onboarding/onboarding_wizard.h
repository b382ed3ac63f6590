#pragma once

#include <QObject>

namespace tavaro::onboarding {

// The seven-step onboarding wizard.
class OnboardingWizard final : public QObject {
    Q_OBJECT

  public:
    explicit OnboardingWizard(QObject* parent = nullptr);
    ~OnboardingWizard() override;
    OnboardingWizard(const OnboardingWizard&) = delete;
    OnboardingWizard& operator=(const OnboardingWizard&) = delete;
};

}  // namespace tavaro::onboarding
