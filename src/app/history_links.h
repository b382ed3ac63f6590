#pragma once

#include <QObject>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/data_dir.h"

class QWidget;

namespace tavaro {
class SettingsStore;
class UiDispatcher;
class WorkerPool;
}  // namespace tavaro
namespace tavaro::platform {
class Platform;
}
namespace tavaro::pill {
class Pill;
}
namespace tavaro::pipeline {
class DictationPipeline;
class DictationRecorder;
class Paster;
class PillPort;
}  // namespace tavaro::pipeline
namespace tavaro::history {
class DictationHistory;
}
namespace tavaro::history_ui {
class HistoryWindow;
}

namespace tavaro {

// The history in the application: the store every dictation is recorded
// in, and the History window with what its buttons do. UI thread, except
// where a member says otherwise.
class HistoryLinks final : public QObject {
    Q_OBJECT

  public:
    struct Deps {
        const DataPaths& paths;
        SettingsStore& settings;
        UiDispatcher& dispatcher;
        platform::Platform& platform;
        pill::Pill& pill;
        pipeline::PillPort& pill_port;
        QWidget* owner;
        // Where "Transcribe again" and "Paste again" run; joined before the
        // pipeline and the paster go.
        WorkerPool& workers;
    };

    explicit HistoryLinks(Deps deps);
    ~HistoryLinks() override;
    HistoryLinks(const HistoryLinks&) = delete;
    HistoryLinks& operator=(const HistoryLinks&) = delete;

    // What the pipeline records its runs in; any thread.
    pipeline::DictationRecorder& recorder();
    history::DictationHistory& history() { return *history_; }
    // The pipeline that "Transcribe again" runs and the paster of "Paste
    // again"; both must outlive this object.
    void link(pipeline::DictationPipeline& pipeline, pipeline::Paster& paster);

    // Raises the open window, or opens one.
    void open_history_window();
    QWidget* window() const;

    void transcribe_again(std::int64_t id);
    void paste_again(const std::string& text);

  private:
    // Hides the window and calls `then` once the focus has left it, so what
    // follows lands in the application the user was in.
    void after_window_hides(std::function<void()> then);

    Deps deps_;
    std::unique_ptr<history::DictationHistory> history_;
    pipeline::DictationPipeline* pipeline_ = nullptr;
    pipeline::Paster* paster_ = nullptr;
    QPointer<history_ui::HistoryWindow> window_;
};

}  // namespace tavaro
