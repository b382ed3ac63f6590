#include "app/clipboard_paster.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMimeData>
#include <QString>
#include <QThread>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include "core/ui_dispatcher.h"
#include "platform/platform.h"

namespace tavaro {
namespace {

// UI thread only. `also_primary`: the X11 PRIMARY selection as well, which
// Shift+Insert pastes in xterm.
void set_clipboard_text(const std::string& text, bool also_primary) {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
        throw std::runtime_error("no GUI application, so no clipboard");
    }
    QClipboard* clipboard = QGuiApplication::clipboard();
    const QString wanted = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    clipboard->setText(wanted);
    // Qt hands out no mime data while the system clipboard is unavailable.
    const QMimeData* data = clipboard->mimeData();
    if (data == nullptr || !data->hasText() || data->text() != wanted) {
        throw std::runtime_error("the clipboard did not take the text");
    }
    if (also_primary && clipboard->supportsSelection()) {
        clipboard->setText(wanted, QClipboard::Selection);
    }
}

}  // namespace

ClipboardPaster::ClipboardPaster(UiDispatcher& dispatcher, platform::Platform& platform)
    : dispatcher_(dispatcher), platform_(platform) {}

void ClipboardPaster::put_on_clipboard(const std::string& text, bool also_primary) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app != nullptr && QThread::currentThread() == app->thread()) {
        set_clipboard_text(text, also_primary);
        return;
    }
    // Shared with the posted call, which may run after this wait gave up.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> result = done->get_future();
    dispatcher_.post([done, text, also_primary] {
        try {
            set_clipboard_text(text, also_primary);
            done->set_value();
        } catch (...) {
            done->set_exception(std::current_exception());
        }
    });
    if (result.wait_for(clipboard_timeout) != std::future_status::ready) {
        throw std::runtime_error("the UI thread did not take the clipboard text in time");
    }
    result.get();
}

void ClipboardPaster::paste(const std::string& text) {
    paste_to_target(text);
}

pipeline::PasteTarget ClipboardPaster::paste_to_target(const std::string& text) {
    const platform::ForegroundWindowInfo target = platform_.foreground_window();
    const platform::PasteChord chord = platform::paste_chord_for(target.process_path);
    put_on_clipboard(text, chord == platform::PasteChord::shift_insert);
    // Keys sent there would vanish without an error, and the user would
    // believe the text landed.
    if (target.no_focus) {
        throw pipeline::PasteRefused("no window has the keyboard focus");
    }
    if (target.input_blocked) {
        throw pipeline::PasteRefused(
            "the focused window runs with higher rights and ignores synthetic keys");
    }
    const auto synthesizer = platform_.open_input_synthesizer();
    const auto deadline = std::chrono::steady_clock::now() + modifier_wait;
    while (synthesizer->any_modifier_down() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    synthesizer->send_chord(chord);
    return {target.process_path, target.title};
}

}  // namespace tavaro
