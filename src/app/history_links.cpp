#include "app/history_links.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTimer>
#include <chrono>
#include <exception>
#include <memory>
#include <utility>

#include "core/diagnostic_log.h"
#include "core/ui_dispatcher.h"
#include "core/worker_pool.h"
#include "history/dictation_history.h"
#include "pipeline/dictation_pipeline.h"
#include "pipeline/paster.h"
#include "pipeline/pill_port.h"
#include "platform/platform.h"
#include "ui/history/history_window.h"
#include "ui/pill/pill.h"

namespace tavaro {
namespace {

const QString kHistoryTitle = QStringLiteral("Tavaro History");

}  // namespace

HistoryLinks::HistoryLinks(Deps deps)
    : deps_(deps),
      history_(std::make_unique<history::DictationHistory>(
          deps.paths.data_dir, deps.settings, [](std::string_view line) { log(line); })) {
    // The writer thread tells of each change; the window reads again on
    // the UI thread.
    history_->set_on_changed([this] {
        // The QPointer is copied into the posted call and turns null if the window is deleted
        // before that call runs, so a late change is dropped.
        deps_.dispatcher.post([window = QPointer<history_ui::HistoryWindow>(window_)] {
            if (window) {
                window->reload();
            }
        });
    });
}

HistoryLinks::~HistoryLinks() {
    // Takes the callback away before the members go: it captures this and reads window_, which is
    // destroyed before history_.
    history_->set_on_changed({});
}

pipeline::DictationRecorder& HistoryLinks::recorder() {
    return *history_;
}

void HistoryLinks::link(pipeline::DictationPipeline& pipeline, pipeline::Paster& paster) {
    pipeline_ = &pipeline;
    paster_ = &paster;
}

QWidget* HistoryLinks::window() const {
    return window_;
}

void HistoryLinks::open_history_window() {
    if (window_) {
        window_->show();
        window_->raise();
        window_->activateWindow();
        return;
    }
    window_ = new history_ui::HistoryWindow(
        deps_.owner,
        history_ui::HistoryHooks{
            .history = *history_,
            .copy =
                [](const std::string& text) {
                    QGuiApplication::clipboard()->setText(QString::fromStdString(text));
                },
            .paste_again = [this](const std::string& text) { paste_again(text); },
            .transcribe_again = [this](std::int64_t id) { transcribe_again(id); },
        });
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void HistoryLinks::after_window_hides(std::function<void()> then) {
    if (window_) {
        window_->hide();
    }
    // The focus moves to another window only once the window manager has
    // seen ours go; wait for that (a second at most), not for a fixed time.
    auto tries = std::make_shared<int>(0);
    // The function holds a shared pointer to itself so that it can start its own next timer. Each
    // timer runs a copy, which is why the shared one can be cleared at the end while the code is
    // still running.
    auto step = std::make_shared<std::function<void()>>();
    *step = [this, then = std::move(then), tries, step] {
        const auto fg = deps_.platform.foreground_window();
        // Counts only checks that still find the History window in front: 49 of them start another
        // 20 ms wait, 980 ms in all, and the 50th goes on regardless.
        if (fg.title == kHistoryTitle.toStdString() && ++*tries < 50) {
            QTimer::singleShot(20, this, *step);
            return;
        }
        then();
        *step = {};  // ends the cycle of the shared function and itself
    };
    QTimer::singleShot(0, this, *step);
}

void HistoryLinks::transcribe_again(std::int64_t id) {
    if (pipeline_ == nullptr) {
        return;
    }
    std::optional<pipeline::Recording> recording;
    try {
        recording = history_->recording_of(id);
    } catch (const std::exception& e) {
        log(std::string("Transcribe again: ") + e.what());
    }
    if (!recording) {
        deps_.pill_port.show_notice(pipeline::Notice::speech_failed);
        return;
    }
    // The run ends in a paste like any dictation's.
    auto shared = std::make_shared<pipeline::Recording>(std::move(*recording));
    after_window_hides([this, shared] {
        // The pill shows the run as it shows a dictation's, watchdog included.
        deps_.pill.set_status(pill::PillStatus::thinking);
        deps_.pill.start_watchdog();
        if (!deps_.workers.post([pipeline = pipeline_, shared] {
                pipeline->process_audio_rest(std::move(*shared));
            })) {
            log("Transcribe again could not start: the application is closing");
            deps_.pill.settle_ready();
        }
    });
}

void HistoryLinks::paste_again(const std::string& text) {
    if (paster_ == nullptr) {
        return;
    }
    after_window_hides([this, text] {
        auto* paster = paster_;
        auto& port = deps_.pill_port;
        if (!deps_.workers.post([paster, &port, text] {
                try {
                    // Apart from what follows, as a dictation's text is.
                    paster->paste_to_target(text + ' ');
                } catch (const std::exception& e) {
                    log(std::string("Paste again failed: ") + e.what());
                    port.show_notice(pipeline::Notice::paste_failed);
                }
            })) {
            log("Paste again could not start: the application is closing");
        }
    });
}

}  // namespace tavaro
