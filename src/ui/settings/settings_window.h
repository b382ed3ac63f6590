#pragma once

#include <QString>
#include <QWidget>

class QCloseEvent;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace tavaro::settings_ui {

// What the window shows when it opens; it is not refreshed while open,
// except the corrections count.
struct SettingsView {
    QString hotkey_display;
    bool chime_enabled = true;
    QString user_email;  // empty: not signed in
    QString correction_count;
};

// The settings window's widgets. It only shows and reports: every action is
// a signal that SettingsUi carries out.
class SettingsWindow final : public QWidget {
    Q_OBJECT

  public:
    static constexpr int kWidth = 450;
    static constexpr int kHeight = 550;

    SettingsWindow(QWidget* owner, const SettingsView& view);
    SettingsWindow(const SettingsWindow&) = delete;
    SettingsWindow& operator=(const SettingsWindow&) = delete;

    QLineEdit* wrong_entry() const { return wrong_; }
    QLineEdit* correct_entry() const { return correct_; }
    void set_correction_count(const QString& text);
    // Appends a section under its own heading at the end of the scrolling
    // area; the window takes `section` over.
    void add_section(const QString& heading, QWidget* section);
    // Adds a section below the Controls section; the window takes it.
    void add_section(QWidget* section);

  Q_SIGNALS:
    void change_requested();
    void chime_toggled(bool enabled);
    void add_requested();
    void clear_requested();
    void signout_requested();
    void feedback_requested();
    void rerun_requested();
    // The window has accepted a close and is about to be deleted.
    void closed();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    QLineEdit* wrong_ = nullptr;
    QLineEdit* correct_ = nullptr;
    QLabel* count_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    int sections_at_ = 0;
};

}  // namespace tavaro::settings_ui
