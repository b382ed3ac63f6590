#pragma once

#include <QObject>

namespace tavaro::settings_ui {

// Opens, raises and closes the one settings window.
class SettingsUi final : public QObject {
    Q_OBJECT

  public:
    explicit SettingsUi(QObject* parent = nullptr);
    ~SettingsUi() override;
    SettingsUi(const SettingsUi&) = delete;
    SettingsUi& operator=(const SettingsUi&) = delete;
};

}  // namespace tavaro::settings_ui
