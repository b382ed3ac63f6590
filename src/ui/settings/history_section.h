#pragma once

#include <QWidget>
#include <functional>

namespace tavaro {
class SettingsStore;
}

namespace tavaro::settings_ui {

// The settings window's History section: history on or off, how long
// recordings are kept, the clipboard restore, and the History window.
// Each change is saved at once. UI thread.
class HistorySection final : public QWidget {
    Q_OBJECT

  public:
    // Hours of the retention choices, with 0 for "Don't keep".
    static constexpr int kRetentionHours[] = {0, 1, 24, 24 * 7, 24 * 30};

    HistorySection(SettingsStore& settings, std::function<void()> open_history_window);
    HistorySection(const HistorySection&) = delete;
    HistorySection& operator=(const HistorySection&) = delete;

  private:
    void save();

    SettingsStore& settings_;
};

}  // namespace tavaro::settings_ui
