// The History window opens while the user waits for a lost dictation.
// Target: under 200 ms with 10,000 entries, from the click to the first
// painted list; printed beside the same window over an empty history.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QListView>
#include <chrono>
#include <memory>
#include <string>

#include "core/settings_store.h"
#include "history/dictation_history.h"
#include "history/history_store.h"
#include "platform/fake/fake_platform.h"
#include "support/temp_dir.h"
#include "ui/history/history_window.h"

namespace {

using namespace tavaro;

QApplication& app() {
    static int argc = 1;
    static char name[] = "tavaro_history_bench";
    static char* argv[] = {name, nullptr};
    static QApplication instance(argc, argv);
    return instance;
}

// A data folder whose history holds `entries` dictations of everyday length.
struct Folder {
    explicit Folder(int entries) {
        history::HistoryStore store(dir.path() / "history.sqlite3");
        for (int i = 0; i < entries; ++i) {
            history::HistoryEntry e;
            e.started_at_ms = 1'760'000'000'000 + static_cast<std::int64_t>(i) * 60'000;
            e.duration_ms = 8'000;
            e.output_mode = i % 3 == 0 ? "clean" : "transcribe";
            e.hotkey_style = "Toggle";
            e.target_process = "/usr/bin/xterm";
            e.target_title = "notes - editor";
            e.stt_text = "please call me tomorrow morning about the budget for march number " +
                         std::to_string(i);
            e.final_text = "Please call me tomorrow morning about the budget for March, number " +
                           std::to_string(i) + ".";
            e.outcome = i % 50 == 0 ? "speech failed" : "pasted";
            store.add(e);
        }
    }
    test::TempDir dir;
};

void open_window(benchmark::State& state) {
    app();
    const Folder folder(static_cast<int>(state.range(0)));
    platform::FakeTokenProtector tokens;
    SettingsStore settings(folder.dir.path() / "settings.json", tokens);
    history::DictationHistory history(folder.dir.path(), settings, [](std::string_view) {});
    for (auto _ : state) {
        auto* window = new history_ui::HistoryWindow(
            nullptr,
            history_ui::HistoryHooks{
                .history = history, .copy = {}, .paste_again = {}, .transcribe_again = {}});
        window->show();
        window->findChild<QListView*>(QStringLiteral("history_list"))->repaint();
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(window);
        state.PauseTiming();
        delete window;
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}

}  // namespace

// 0 entries is the same run's baseline: the window's own cost.
BENCHMARK(open_window)->Arg(0)->Arg(10'000)->Unit(benchmark::kMillisecond)->Iterations(10);
