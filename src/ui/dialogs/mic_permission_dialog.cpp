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

constexpr int WIDTH = 420;
constexpr int HEIGHT = 260;
constexpr int POLL_MS = 2000;

// Refuses every close request of the user (title-bar X, Escape); only a
// granted permission closes it.
class MicPermissionDialog final : public QDialog {
  public:
    MicPermissionDialog(QWidget* parent, MicPermissionDialogHooks hooks)
        : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint), _hooks(std::move(hooks)) {
        setObjectName(QStringLiteral("mic_permission_dialog"));
        setAttribute(Qt::WA_DeleteOnClose);
        setWindowTitle(QStringLiteral("Microphone Access Required"));
        setFixedSize(WIDTH, HEIGHT);
        setWindowModality(Qt::ApplicationModal);
        setStyleSheet(QStringLiteral("QDialog { background: #242424; }"));

        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(20, 30, 20, 0);
        layout->setSpacing(0);

        _body = new QLabel(QStringLiteral("Tavaro needs access to your microphone to transcribe "
                                          "speech.\nPlease grant microphone access in Windows "
                                          "Settings."),
                           this);
        _body->setObjectName(QStringLiteral("body"));
        _body->setFont(ui::font(12));
        _body->setStyleSheet(QStringLiteral("color: #cccccc;"));
        _body->setWordWrap(true);
        _body->setMaximumWidth(370);
        _body->setAlignment(Qt::AlignCenter);
        _body->setTextFormat(Qt::PlainText);
        layout->addWidget(_body, 0, Qt::AlignHCenter);
        layout->addSpacing(20);

        _open_settings = new QPushButton(QStringLiteral("Open Microphone Settings"), this);
        _open_settings->setObjectName(QStringLiteral("open_microphone_settings"));
        _open_settings->setFixedSize(200, 28);
        _open_settings->setFont(ui::font(10));
        _open_settings->setStyleSheet(QStringLiteral(
            "QPushButton { background: #1f6aa5; color: #dce4ee; border: none; border-radius: 6px; }"
            "QPushButton:hover { background: #144870; }"
            "QPushButton:disabled { background: #3a3a3a; color: #8a8a8a; }"));
        layout->addWidget(_open_settings, 0, Qt::AlignHCenter);
        layout->addSpacing(10);

        _close_app = new QPushButton(QStringLiteral("Close App"), this);
        _close_app->setObjectName(QStringLiteral("close_app"));
        _close_app->setFixedSize(200, 28);
        _close_app->setFont(ui::font(10));
        _close_app->setStyleSheet(QStringLiteral(
            "QPushButton { background: #5a1a1a; color: #dce4ee; border: none; border-radius: 6px; }"
            "QPushButton:hover { background: #7a2a2a; }"));
        _close_app->hide();
        layout->addWidget(_close_app, 0, Qt::AlignHCenter);
        layout->addStretch();

        connect(_open_settings, &QPushButton::clicked, this, [this] {
            if (_hooks.open_microphone_settings) {
                _hooks.open_microphone_settings();
            }
        });
        connect(_close_app, &QPushButton::clicked, this, [this] {
            if (_hooks.close_app) {
                _hooks.close_app();
            }
        });

        _main_window = parent;
        _had_main_window = parent != nullptr;
        _poll.setInterval(POLL_MS);
        connect(&_poll, &QTimer::timeout, this, [this] { _check(); });
        _poll.start();
    }

    void reject() override { _close_requested(); }

  protected:
    void closeEvent(QCloseEvent* event) override {
        if (_granted) {
            event->accept();
            return;
        }
        event->ignore();
        _close_requested();
    }

  private:
    void _close_requested() {
        if (_explained) {
            return;
        }
        _explained = true;
        _body->setText(
            QStringLiteral("Tavaro needs microphone access to work.\nYou can enable it "
                           "any time in Windows Settings\n→ Privacy & Security → "
                           "Microphone."));
        _open_settings->setEnabled(false);
        _close_app->show();
    }

    void _check() {
        if (_had_main_window && _main_window.isNull()) {
            _poll.stop();
            return;
        }
        if (!_hooks.check_mic_permission || !_hooks.check_mic_permission()) {
            return;
        }
        _poll.stop();
        _granted = true;
        // The hook may open other windows; run it after this one is gone.
        auto on_granted = _hooks.on_granted;
        close();
        if (on_granted) {
            on_granted();
        }
    }

    MicPermissionDialogHooks _hooks;
    QLabel* _body = nullptr;
    QPushButton* _open_settings = nullptr;
    QPushButton* _close_app = nullptr;
    QPointer<QWidget> _main_window;
    QTimer _poll;
    bool _had_main_window = false;
    bool _explained = false;
    bool _granted = false;
};

}  // namespace

QDialog* _show_mic_permission_dialog(QWidget* main_window, MicPermissionDialogHooks hooks) {
    auto* dialog = new MicPermissionDialog(main_window, std::move(hooks));
    const QScreen* screen = main_window != nullptr ? main_window->screen() : nullptr;
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    if (screen != nullptr) {
        // 110 from the middle, not half the height: the dialog sits a little low.
        dialog->move(screen->geometry().width() / 2 - WIDTH / 2,
                     screen->geometry().height() / 2 - 110);
    }
    dialog->show();
    return dialog;
}

}  // namespace tavaro::dialogs
