#pragma once

#include <QObject>
#include <QPointer>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/onboarding/confetti.h"
#include "ui/onboarding/pill_walkthrough.h"

class QEvent;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace tavaro {
class SettingsStore;
class UiDispatcher;
}  // namespace tavaro
namespace tavaro::account {
class Account;
}

namespace tavaro::onboarding {

// What the wizard needs from the rest of the application. Every member is
// used on the UI thread only; the references must outlive the wizard. An
// unset hook is skipped.
struct WizardHooks {
    SettingsStore& settings;
    UiDispatcher& dispatcher;
    // Sign-in, sign-up, storing and clearing the session. Sign-in workers
    // use it from their own threads, so it must outlive them too (the
    // application's does: it is never destroyed before the process ends).
    account::Account& account;
    // The microphone stream's failure, none while it is open.
    std::function<std::optional<std::string>()> audio_error{};
    std::function<void()> clear_audio_error{};
    std::function<void()> init_audio_stream{};
    // Run after every close of the wizard.
    std::function<void()> run_post_onboarding_checks{};
    // Starts a capture of a new hotkey.
    std::function<void()> start_binding{};
    // Rewrites the pill's Mode button from the stored `mode`.
    std::function<void()> refresh_mode_button{};
    // The open settings window, or null.
    std::function<QWidget*()> settings_window{};
    // The stored hotkey as display text ("Ctrl + Shift + A").
    std::function<std::string()> hotkey_display{};
    // Whether the sign-in step offers "Use Tavaro on this computer" (the
    // app's server is the local one it starts itself). Unset: offered.
    std::function<bool()> local_way_offered{};
    // Blocking, run on a sign-in worker: waits for the local server; empty
    // once it answers, else what to tell the user.
    std::function<std::string()> wait_for_local_server{};
};

// The seven-step onboarding wizard: its window, navigation, opening and
// closing, the steps that only inform, and the sign-in and hotkey steps.
// Lives on the UI thread.
class OnboardingWizard final : public QObject {
    Q_OBJECT

  public:
    explicit OnboardingWizard(WizardHooks hooks, QObject* parent = nullptr);
    // Closes the window without running the post-onboarding checks. Sign-in
    // workers still running find the wizard gone and change nothing on
    // screen.
    ~OnboardingWizard() override;
    OnboardingWizard(const OnboardingWizard&) = delete;
    OnboardingWizard& operator=(const OnboardingWizard&) = delete;

    // A line the welcome step shows above its heading from now on (empty:
    // none), for what happened before the wizard opened.
    void set_welcome_notice(const std::string& text);
    // Opens the wizard on its first step. Does nothing while it is open, and
    // nothing when onboarding is completed unless `force` is set.
    void start(bool force = false, const std::string& opened_from = "startup");
    // Closes the wizard, marking onboarding completed when asked, and runs
    // the post-onboarding checks. Does nothing when the wizard is not open.
    void close(bool mark_complete = false);

    void render_step();
    void clear_content();
    void next();
    void back();
    void recheck_mic();

    // The sign_in step.
    // "Use Tavaro on this computer": the app's own account on its local
    // server, made and signed in on a worker.
    void use_local_account();
    void sign_in();
    void sign_up();
    void auth_success();
    void sign_out();

    // The hotkey step.
    void capture_hotkey();
    void refresh_hotkey();
    void refresh_mode_buttons();
    void select_mode(const std::string& mode);
    void setup_test_placeholder();
    void focus_test_box();
    void test_focus_in();
    void test_focus_out();

    // The hotkey capture's report of a new combination ("Current: ..."):
    // shown on the hotkey step's label if that step is showing.
    void set_hotkey_label(const std::string& text);

    // Sign-in and sign-up requests still running on their workers.
    int auth_requests_running() const { return auth_workers_->load(); }

    PillWalkthrough& walkthrough() { return walkthrough_; }
    Confetti& confetti() { return confetti_; }

    // The wizard's state, read by the application and by tests.
    bool active = false;
    QPointer<QWidget> window;
    std::string source = "startup";
    int step = 0;
    std::vector<std::string> steps;

    static const std::vector<std::string>& all_steps();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // The widgets a handler may change after its step was drawn. Reset at
    // every redraw, so a late handler finds nothing to change.
    struct StepWidgets {
        QPointer<QLineEdit> server;
        QPointer<QLineEdit> email;
        QPointer<QLineEdit> password;
        QPointer<QLabel> status;
        QPointer<QPushButton> local_button;
        QPointer<QLabel> hotkey_label;
        QPointer<QPushButton> toggle_button;
        QPointer<QPushButton> ptt_button;
        QPointer<QPlainTextEdit> test_box;
        QPointer<QLabel> test_hint;
        QPointer<ConfettiCanvas> confetti_canvas;
    };

    void build_window();
    QWidget* build_nav_bar();
    // A transparent frame centred in the content area; steps fill its layout.
    QVBoxLayout* centred_frame();
    void fit_frame(QWidget* frame);
    void render_welcome(QVBoxLayout* frame);
    void render_sign_in(QVBoxLayout* frame);
    void render_modes(QVBoxLayout* frame);
    void render_microphone(QVBoxLayout* frame);
    void render_hotkey(QVBoxLayout* frame);
    void render_done(QVBoxLayout* frame);
    void render_walkthrough();
    std::string step_key() const;

    // Reads and checks the form; starts a worker unless the form says no.
    void start_auth_request(bool new_account);
    bool local_way_offered() const;
    // Runs `work` on a worker; its failure's text (empty: success) comes
    // back through show_auth_result. Returns false when no worker started.
    bool start_auth_worker(std::function<void()> work, const char* what, bool local);
    // The result of a request started while `generation` was drawn.
    void show_auth_result(unsigned generation, bool success, const std::string& text,
                          const char* color, bool local = false);
    void save_or_log();

    WizardHooks hooks_;
    std::string welcome_notice_;
    PillWalkthrough walkthrough_;
    Confetti confetti_;

    // The window and the navigation bar live as long as the wizard is open.
    QPointer<QLabel> step_label_;
    QPointer<QProgressBar> progress_;
    QPointer<QPushButton> continue_;
    QPointer<QPushButton> back_;
    QPointer<QWidget> content_;
    QVBoxLayout* content_margins_ = nullptr;
    StepWidgets step_widgets_;
    // Advanced at every redraw; a worker's result applies only to the
    // drawing it was started from.
    unsigned step_generation_ = 0;

    // Workers hold a weak reference: once the wizard is gone their results
    // are dropped before anything of it is touched.
    std::shared_ptr<char> alive_ = std::make_shared<char>();
    std::shared_ptr<std::atomic<int>> auth_workers_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace tavaro::onboarding
