/*
 * Builds the microphone error window in code, fits its height to the text, centres it on the
 * owner's screen and shows it without blocking. The button handlers work on the session, platform
 * and view captured by reference or pointer, so the window holds no audio state of its own. Retry
 * forms a cycle: the handler closes the window, reopens the stream and, if the session reports an
 * error again, calls the same function for a fresh window. The view is told of the missing
 * microphone each time a window is shown, and told otherwise here only after a successful retry.
 */
#include "ui/dialogs/audio_error_dialog.h"

#include <QDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

#include "audio/audio_session.h"
#include "audio/recording_view.h"
#include "core/diagnostic_log.h"
#include "platform/platform.h"
#include "ui/common/fonts.h"

namespace tavaro::dialogs {
namespace {

constexpr int kWidth = 400;
constexpr int kMinHeight = 280;

QPushButton* button(QWidget* parent, const char* name, const QString& text, int width,
                    const char* colour) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setFixedSize(width, 28);
    b->setFont(ui::font(10));
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: #dce4ee; border: none; "
                                    "border-radius: 6px; }")
                         .arg(QString::fromLatin1(colour)));
    return b;
}

// Falls back from the owner's screen to the primary one. With no screen at all it returns a
// rectangle of the dialog's own minimum size, so the centring sum still works and gives x = 0 +
// 200 - 200 = 0.
QRect screen_geometry(const QWidget* owner) {
    const QScreen* screen = owner != nullptr ? owner->screen() : nullptr;
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    return screen != nullptr ? screen->geometry() : QRect(0, 0, kWidth, kMinHeight);
}

}  // namespace

QDialog* show_audio_error_dialog(QWidget* owner, audio::AudioSession& session,
                                 platform::Platform& platform, audio::RecordingView* view) {
    auto* dialog = new QDialog(owner, Qt::Dialog | Qt::WindowStaysOnTopHint);
    dialog->setObjectName(QStringLiteral("audio_error_dialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Microphone Error"));
    // As tall as its text needs: the advice runs to seven lines, more in a
    // wider fallback font, and must never be cut at the bottom.
    dialog->setFixedWidth(kWidth);
    // Modal for the whole application, so the pill ignores the pointer; the
    // global hotkey does not go through Qt and keeps working.
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->setStyleSheet(QStringLiteral("QDialog { background: #242424; }"));
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* heading = new QLabel(QStringLiteral("⚠️ Microphone Error"), dialog);
    heading->setObjectName(QStringLiteral("heading"));
    heading->setFont(ui::font(16, true));
    heading->setStyleSheet(QStringLiteral("color: #ff5555;"));
    heading->setAlignment(Qt::AlignCenter);
    layout->addSpacing(20);
    layout->addWidget(heading, 0, Qt::AlignHCenter);
    layout->addSpacing(10);

    // The message is copied into the label, so clearing the session's error on Retry does not
    // change the text of an open dialog.
    const auto& error = session.audio_error();
    auto* text = new QLabel(
        error ? QString::fromStdString(*error) : QStringLiteral("Unknown audio error"), dialog);
    text->setObjectName(QStringLiteral("error_text"));
    text->setFont(ui::font(11));
    text->setStyleSheet(QStringLiteral("color: #cccccc;"));
    text->setWordWrap(true);
    // The fixed width gives the word wrap a known line length: 400 - 50 = 350 px, which fits
    // between the row's 20 px side margins (350 + 40 = 390).
    text->setFixedWidth(kWidth - 50);
    text->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    text->setTextFormat(Qt::PlainText);
    auto* text_row = new QHBoxLayout;
    text_row->setContentsMargins(20, 10, 20, 0);
    text_row->addWidget(text, 0, Qt::AlignHCenter);
    layout->addLayout(text_row);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(5, 20, 5, 20);
    buttons->setSpacing(10);
    buttons->addStretch();
    auto* settings_button = button(dialog, "open_sound_settings",
                                   QStringLiteral("Open Sound Settings"), 130, "#555555");
    auto* retry_button = button(dialog, "retry", QStringLiteral("Retry"), 100, "#22aa22");
    auto* close_button = button(dialog, "close", QStringLiteral("Close"), 80, "#aa3333");
    buttons->addWidget(settings_button);
    buttons->addWidget(retry_button);
    buttons->addWidget(close_button);
    buttons->addStretch();
    layout->addLayout(buttons);
    // Only a program that is there to start earns a button.
    if (!platform.has_sound_settings()) {
        // Hidden before the layout is measured. A hidden button takes no space, and the stretches
        // at both ends keep the other two centred.
        settings_button->hide();
    }

    // The layout has to take in the widgets added above before it is asked for a height. The
    // wrapped text is then measured at 400 px: a result of 250 is raised to 280, one of 330 is
    // kept.
    layout->activate();
    dialog->setFixedHeight(std::max(kMinHeight, layout->totalHeightForWidth(kWidth)));
    const QRect screen = screen_geometry(owner);
    // Needs the final height set just above. On a 1920x1080 screen at the origin, a 280 px high
    // dialog goes to x = 960 - 200 = 760 and y = 540 - 140 = 400. The screen's own x and y carry
    // this over to a second monitor.
    dialog->move(screen.x() + screen.width() / 2 - kWidth / 2,
                 screen.y() + screen.height() / 2 - dialog->height() / 2);

    QObject::connect(settings_button, &QPushButton::clicked, dialog, [&platform] {
        if (!platform.open_sound_settings()) {
            debug_console("No sound settings application to open");
        }
    });
    QObject::connect(close_button, &QPushButton::clicked, dialog, &QDialog::close);
    // With WA_DeleteOnClose, close() only schedules the deletion, so the captures stay valid until
    // this handler returns. Clearing the old error before opening the stream lets
    // has_audio_error() speak for this attempt. The QPointer reads as null if the owner is gone by
    // then, and the next dialog gets no parent.
    QObject::connect(retry_button, &QPushButton::clicked, dialog,
                     [dialog, owner = QPointer<QWidget>(owner), &session, &platform, view] {
                         dialog->close();
                         session.clear_audio_error();
                         session.init_audio_stream();
                         if (session.has_audio_error()) {
                             show_audio_error_dialog(owner, session, platform, view);
                         } else if (view != nullptr) {
                             view->clear_no_mic();
                         }
                     });

    dialog->show();
    if (view != nullptr) {
        view->show_no_mic();
    }
    return dialog;
}

}  // namespace tavaro::dialogs
