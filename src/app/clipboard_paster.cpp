/*
 * Pastes text into the foreground window by placing it on the clipboard and sending the paste
 * chord that suits the window's program. Qt's clipboard is touched on the UI thread only, so calls
 * from other threads are posted there and waited for with a time limit. When restoring is enabled,
 * the text goes out as an offer that reports when it is fetched, and restorer_ later puts the
 * earlier content back. offer_mutex_ guards the current offer and the one still to be counted;
 * closing_ cuts the worker's waits short at destruction.
 */
#include "app/clipboard_paster.h"

#include <QByteArray>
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
#include <utility>
#include <vector>

#include "core/diagnostic_log.h"
#include "core/ui_dispatcher.h"
#include "platform/platform.h"

namespace tavaro {

// Holds the bytes themselves, format by format, because the clipboard's mime data does not outlast
// a change of its content. The selection stays empty on systems without one.
struct ClipboardContent {
    std::vector<std::pair<QString, QByteArray>> clipboard;
    std::vector<std::pair<QString, QByteArray>> selection;
};

namespace {

std::vector<std::pair<QString, QByteArray>> formats_of(const QMimeData* data) {
    std::vector<std::pair<QString, QByteArray>> out;
    if (data == nullptr) {
        return out;
    }
    for (const QString& format : data->formats()) {
        out.emplace_back(format, data->data(format));
    }
    return out;
}

// The caller passes the result to QClipboard::setMimeData(), which takes ownership, so nothing
// here deletes it.
QMimeData* mime_data_of(const std::vector<std::pair<QString, QByteArray>>& formats) {
    auto* data = new QMimeData;
    for (const auto& [format, bytes] : formats) {
        data->setData(format, bytes);
    }
    return data;
}

// Runs `call` on the UI thread and waits for it, at most `timeout`; from
// the UI thread itself it runs at once. Throws what `call` threw.
template <class Call>
void on_ui_thread(UiDispatcher& dispatcher, std::chrono::milliseconds timeout, Call call) {
    QCoreApplication* app = QCoreApplication::instance();
    // Posting and waiting from the UI thread would block the very thread that has to run the call,
    // until the time-out.
    if (app != nullptr && QThread::currentThread() == app->thread()) {
        call();
        return;
    }
    // A call that timed out stays queued and may still run. It therefore owns the promise and a
    // copy of `call`, and whatever `call` captures must stay valid beyond this function.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> result = done->get_future();
    dispatcher.post([done, call] {
        try {
            call();
            done->set_value();
        } catch (...) {
            done->set_exception(std::current_exception());
        }
    });
    if (result.wait_for(timeout) != std::future_status::ready) {
        throw std::runtime_error("the UI thread did not answer in time");
    }
    result.get();
}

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
    // setText() reports no failure, so reading the text back is how one is noticed.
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
    // Looked up before the clipboard is touched, because the program decides both the chord and
    // whether the selection needs the text too.
    const platform::ForegroundWindowInfo target = platform_.foreground_window();
    const platform::PasteChord chord = platform::paste_chord_for(target.process_path);
    const bool primary = chord == platform::PasteChord::shift_insert;
    // The offer is tried only when the setting's callback exists and says yes; if it cannot be
    // made, the text is set plainly. Either way it is on the clipboard before the refusals below,
    // so the user can still paste it by hand.
    if (!(restore_clipboard && restore_clipboard() && offer_with_restore(text, primary))) {
        put_on_clipboard(text, primary);
    }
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
    // A modifier still held, such as Ctrl from a hotkey, would combine with the chord. The wait is
    // bounded: after modifier_wait the chord is sent anyway.
    while (synthesizer->any_modifier_down() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::shared_ptr<platform::ClipboardOffer> counting;
    {
        std::lock_guard lock(offer_mutex_);
        // Moving the pointer out lets each offer be counted for one chord only. Counting has to
        // start before the chord is sent, or a quick target's fetch could be missed.
        counting = std::move(counting_);
    }
    if (counting) {
        // From here on a fetch is the target's answer to our chord.
        counting->start_counting();
    }
    synthesizer->send_chord(chord);
    return {target.process_path, target.title};
}

bool ClipboardPaster::offer_with_restore(const std::string& text, bool also_primary) {
    auto earlier = std::make_shared<ClipboardContent>();
    // The snapshot must come before the offer, which replaces what it reads.
    on_ui_thread(dispatcher_, clipboard_timeout, [earlier] {
        if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
            return;
        }
        QClipboard* clipboard = QGuiApplication::clipboard();
        earlier->clipboard = formats_of(clipboard->mimeData());
        if (clipboard->supportsSelection()) {
            earlier->selection = formats_of(clipboard->mimeData(QClipboard::Selection));
        }
    });
    std::shared_ptr<platform::ClipboardOffer> offer;
    try {
        offer = platform_.offer_clipboard_text(text, also_primary);
    } catch (const std::exception& e) {
        log(std::string("Clipboard restore unavailable: ") + e.what());
    }
    if (!offer) {
        return false;
    }
    {
        std::lock_guard lock(offer_mutex_);
        // A newer paste overwrites the previous offer while that one's restore may still be
        // queued.
        offer_ = offer;
        counting_ = offer;
    }
    // With nothing to put back, the pasted text stays on the clipboard and no restore is queued.
    if (!earlier->clipboard.empty()) {
        restore_after_fetch(std::move(offer), std::move(earlier));
    }
    return true;
}

void ClipboardPaster::restore_after_fetch(std::shared_ptr<platform::ClipboardOffer> offer,
                                          std::shared_ptr<const ClipboardContent> earlier) {
    // Waits on the paster's own worker, so neither the paste nor the UI
    // waits for the target; restores are made in the order of the pastes.
    restorer_.post([this, offer = std::move(offer), earlier = std::move(earlier)] {
        try {
            // In short steps, so that closing the paster never waits out the
            // whole wait.
            const auto until = std::chrono::steady_clock::now() + fetch_wait;
            bool fetched = false;
            while (!fetched && !closing_.load() && std::chrono::steady_clock::now() < until) {
                // Each step lasts at most kCloseCheck, after which closing, replacement and the
                // overall limit are looked at again. A fetch wins over a replacement seen in the
                // same step; the check on the UI thread below catches that case.
                fetched = offer->wait_fetched(kCloseCheck);
                if (!fetched && offer->replaced()) {
                    break;
                }
            }
            if (!fetched || closing_.load()) {
                return;  // never fetched, or replaced: the clipboard is left as it is
            }
            {
                std::unique_lock wait(closing_mutex_);
                // The first fetch need not be the last, as a target may ask again or for another
                // format. Restoring at once could hand it the old content. True means the paster
                // is closing, and the restore is dropped.
                if (closing_wake_.wait_for(wait, restore_grace,
                                           [this] { return closing_.load(); })) {
                    return;
                }
            }
            on_ui_thread(dispatcher_, clipboard_timeout, [offer, earlier] {
                // The user's own copy in the meantime wins.
                if (offer->replaced()) {
                    return;
                }
                QClipboard* clipboard = QGuiApplication::clipboard();
                clipboard->setMimeData(mime_data_of(earlier->clipboard));
                if (clipboard->supportsSelection() && !earlier->selection.empty()) {
                    clipboard->setMimeData(mime_data_of(earlier->selection), QClipboard::Selection);
                }
            });
            std::lock_guard lock(offer_mutex_);
            // If a later paste has stored its own offer meanwhile, that one must be kept.
            if (offer_ == offer) {
                offer_.reset();
            }
        } catch (const std::exception& e) {
            log(std::string("Restoring the clipboard failed: ") + e.what());
        }
    });
}

ClipboardPaster::~ClipboardPaster() {
    {
        std::lock_guard lock(closing_mutex_);
        // Set under the mutex so that the worker cannot test the flag, miss the notification and
        // then sleep through the whole grace period.
        closing_.store(true);
    }
    closing_wake_.notify_all();
    // Queued restores use this object's members, so the worker is shut down before those are
    // destroyed, and after the flag that makes its waits end early.
    restorer_.shut_down();
}

}  // namespace tavaro
