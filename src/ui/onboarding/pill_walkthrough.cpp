#include "ui/onboarding/pill_walkthrough.h"

#include <QWidget>

namespace tavaro::onboarding {

PillWalkthrough::PillWalkthrough(Hooks hooks, QObject* parent)
    : QObject(parent), _hooks(std::move(hooks)) {}

PillWalkthrough::~PillWalkthrough() = default;

void PillWalkthrough::reset() {}

void PillWalkthrough::_wt_render_substep(QWidget* /*content_area*/) {}

void PillWalkthrough::_wt_cleanup() {}

}  // namespace tavaro::onboarding
