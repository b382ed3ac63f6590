#include "ui/settings/settings_ui.h"

namespace tavaro::settings_ui {

SettingsUi::SettingsUi(QObject* parent) : QObject(parent) {}

SettingsUi::~SettingsUi() = default;

}  // namespace tavaro::settings_ui
