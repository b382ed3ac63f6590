/*
 * Shows a modal notice that stays up until microphone access is granted, finding that out by
 * polling a hook on a timer. A single flag decides whether a close event is accepted, and only the
 * successful poll sets it. User attempts to close lead to one change of text and buttons, after
 * which polling goes on as before. The outside effects, such as opening settings or ending the
 * application, run through the caller's hooks, and an empty hook is skipped.
 */
#include "ui/dialogs/mic_permission_dialog.h"

#include <QCloseEvent>
#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/common/fonts.h"

namespace tavaro::dialogs {
namespace {

constexpr int kWidth = 420;
constexpr int kHeight = 260;
constexpr int kPollMs = 2000;

// Refuses every close request of the user (title-bar X, Escape); only a
// granted permission closes it.
class MicPermissionDialog final : public QDialog {
  public:
    // Builds the widgets, wires the buttons to the hooks and starts the poll timer last. The first
    // permission check therefore comes 2 s after construction, not at once.
    MicPermissionDialog(QWidget* parent, MicPermissionDialogHooks hooks)
        : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint), hooks_(std::move(hooks)) {
        setObjectName(QStringLiteral("mic_permission_dialog"));
        setAttribute(Qt::WA_DeleteOnClose);
        setWindowTitle(QStringLiteral("Microphone Access Required"));
        setFixedSize(kWidth, kHeight);
        setWindowModality(Qt::ApplicationModal);
        setStyleSheet(QStringLiteral("QDialog { background: #242424; }"));

        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(20, 30, 20, 0);
        layout->setSpacing(0);

        body_ = new QLabel(QStringLiteral("Tavaro needs access to your microphone to transcribe "
                                          "speech.\nPlease grant microphone access in Windows "
                                          "Settings."),
                           this);
        body_->setObjectName(QStringLiteral("body"));
        body_->setFont(ui::font(12));
        body_->setStyleSheet(QStringLiteral("color: #cccccc;"));
        body_->setWordWrap(true);
        body_->setMaximumWidth(370);
        body_->setAlignment(Qt::AlignCenter);
        body_->setTextFormat(Qt::PlainText);
        layout->addWidget(body_, 0, Qt::AlignHCenter);
        layout->addSpacing(20);

        open_settings_ = new QPushButton(QStringLiteral("Open Microphone Settings"), this);
        open_settings_->setObjectName(QStringLiteral("open_microphone_settings"));
        open_settings_->setFixedSize(200, 28);
        open_settings_->setFont(ui::font(10));
        open_settings_->setStyleSheet(QStringLiteral(
            "QPushButton { background: #1f6aa5; color: #dce4ee; border: none; border-radius: 6px; }"
            "QPushButton:hover { background: #144870; }"
            "QPushButton:disabled { background: #3a3a3a; color: #8a8a8a; }"));
        layout->addWidget(open_settings_, 0, Qt::AlignHCenter);
        layout->addSpacing(10);

        close_app_ = new QPushButton(QStringLiteral("Close App"), this);
        close_app_->setObjectName(QStringLiteral("close_app"));
        close_app_->setFixedSize(200, 28);
        close_app_->setFont(ui::font(10));
        close_app_->setStyleSheet(QStringLiteral(
            "QPushButton { background: #5a1a1a; color: #dce4ee; border: none; border-radius: 6px; }"
            "QPushButton:hover { background: #7a2a2a; }"));
        // Stays hidden until the first close request; hidden, it takes no room in the layout.
        close_app_->hide();
        layout->addWidget(close_app_, 0, Qt::AlignHCenter);
        layout->addStretch();

        connect(open_settings_, &QPushButton::clicked, this, [this] {
            if (hooks_.open_microphone_settings) {
                hooks_.open_microphone_settings();
            }
        });
        connect(close_app_, &QPushButton::clicked, this, [this] {
            if (hooks_.close_app) {
                hooks_.close_app();
            }
        });

        // A QPointer that reads null cannot tell "never had a parent" from "parent destroyed". The
        // flag records which it was, so a dialog opened without a main window still polls.
        main_window_ = parent;
        had_main_window_ = parent != nullptr;
        poll_.setInterval(kPollMs);
        connect(&poll_, &QTimer::timeout, this, [this] { check(); });
        poll_.start();
    }

    // QDialog calls reject() on Escape, and the base version would hide the dialog without a close
    // event. The override sends that path to the same handling as the title-bar button.
    void reject() override { close_requested(); }

  protected:
    // The base class is not called, because QDialog's own closeEvent would go through reject(). An
    // ignored event keeps the window open, and with it the object, since WA_DeleteOnClose acts
    // only on an accepted close.
    void closeEvent(QCloseEvent* event) override {
        if (granted_) {
            event->accept();
            return;
        }
        event->ignore();
        close_requested();
    }

  private:
    // Runs its change once; later requests return at the flag and leave the dialog as it is. The
    // poll timer is not touched, so granting access still closes the dialog from this second
    // state.
    void close_requested() {
        if (explained_) {
            return;
        }
        explained_ = true;
        body_->setText(
            QStringLiteral("Tavaro needs microphone access to work.\nYou can enable it "
                           "any time in Windows Settings\n→ Privacy & Security → "
                           "Microphone."));
        open_settings_->setEnabled(false);
        close_app_->show();
    }

    // Called on each timer tick. If the main window existed and has been destroyed, polling ends
    // and on_granted is not run. Without a check hook the answer counts as "not granted", so the
    // dialog stays open.
    void check() {
        if (had_main_window_ && main_window_.isNull()) {
            poll_.stop();
            return;
        }
        if (!hooks_.check_mic_permission || !hooks_.check_mic_permission()) {
            return;
        }
        // Stopping the timer first keeps a later tick from running the hook a second time.
        // granted_ must be set before close(), or closeEvent() would refuse it.
        poll_.stop();
        granted_ = true;
        // The hook may open other windows; run it after this one is gone.
        auto on_granted = hooks_.on_granted;
        // The hook was copied to a local beforehand, so the call below does not depend on the
        // closed dialog's member.
        close();
        if (on_granted) {
            on_granted();
        }
    }

    MicPermissionDialogHooks hooks_;
    QLabel* body_ = nullptr;
    QPushButton* open_settings_ = nullptr;
    QPushButton* close_app_ = nullptr;
    QPointer<QWidget> main_window_;
    QTimer poll_;
    bool had_main_window_ = false;
    bool explained_ = false;
    bool granted_ = false;
};

}  // namespace

// Takes over the hooks and returns without waiting for an answer. If no screen is found, the
// dialog is not moved and its position is left to the window system.
QDialog* show_mic_permission_dialog(QWidget* main_window, MicPermissionDialogHooks hooks) {
    auto* dialog = new MicPermissionDialog(main_window, std::move(hooks));
    const QScreen* screen = main_window != nullptr ? main_window->screen() : nullptr;
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    if (screen != nullptr) {
        // 110 from the middle, not half the height: the dialog sits a little low.
        dialog->move(screen->geometry().width() / 2 - kWidth / 2,
                     screen->geometry().height() / 2 - 110);
    }
    dialog->show();
    return dialog;
}

}  // namespace tavaro::dialogs
