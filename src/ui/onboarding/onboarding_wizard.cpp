#include "ui/onboarding/onboarding_wizard.h"

namespace tavaro::onboarding {

OnboardingWizard::OnboardingWizard(QObject* parent) : QObject(parent) {}

OnboardingWizard::~OnboardingWizard() = default;

}  // namespace tavaro::onboarding
