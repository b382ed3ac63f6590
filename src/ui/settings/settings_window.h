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
    QString user_email;          // empty: not signed in
    bool local_account = false;  // the session is the app's own, on this computer
    QString correction_count;
    // "Start Tavaro when I sign in"; the box is left out when unavailable.
    bool start_at_sign_in_available = false;
    bool start_at_sign_in = false;
};

// The settings window's widgets. It only shows and reports: every action is
// a signal that SettingsUi carries out.
class SettingsWindow final : public QWidget {
    Q_OBJECT

  public:
    // Two columns of the old 410 pixels each; with a title bar (40 px) the
    // window fits a 1280x720 screen.
    static constexpr int kWidth = 880;
    static constexpr int kHeight = 670;

    SettingsWindow(QWidget* owner, const SettingsView& view);
    SettingsWindow(const SettingsWindow&) = delete;
    SettingsWindow& operator=(const SettingsWindow&) = delete;

    QLineEdit* wrong_entry() const { return wrong_; }
    QLineEdit* correct_entry() const { return correct_; }
    void set_correction_count(const QString& text);
    // Adds a section under its own heading to the right-hand column, below
    // the ones added before and above Support; the window takes `section`.
    void add_section(const QString& heading, QWidget* section);
    // Adds a section to the left-hand column below Controls and the ones
    // added before; the window takes it.
    void add_section(QWidget* section);

  Q_SIGNALS:
    void change_requested();
    void chime_toggled(bool enabled);
    void start_at_sign_in_toggled(bool enabled);
    void add_requested();
    void clear_requested();
    void signout_requested();
    // Nobody is signed in: the wizard's sign-in step.
    void sign_in_requested();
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
    QVBoxLayout* left_ = nullptr;
    QVBoxLayout* right_ = nullptr;
    // Where the next section goes in each column.
    int left_at_ = 0;
    int right_at_ = 0;
};

}  // namespace tavaro::settings_ui
