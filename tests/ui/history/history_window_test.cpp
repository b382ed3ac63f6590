// The History window and the settings window's History section, in process
// under the offscreen platform, over a real history in a temporary folder.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QtTest>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/settings_store.h"
#include "history/dictation_history.h"
#include "platform/fake/fake_platform.h"
#include "support/temp_dir.h"
#include "support/widget_lookup.h"
#include "ui/history/history_window.h"
#include "ui/settings/history_section.h"

using namespace tavaro;
using test::named;

namespace {

// Tests the History window and the settings section against a real DictationHistory and
// SettingsStore in a temporary folder. Before each test, init() records three dictations built by
// this helper and opens the window on them. The window's hooks append to vectors, so a test clicks
// a button and then reads a vector, the list model or the history itself. The helper dates a
// record back from now, which gives the entries a known order.
pipeline::DictationRecord run(const std::string& text, pipeline::DictationOutcome outcome,
                              int minutes_ago) {
    pipeline::DictationRecord r;
    r.started_at = std::chrono::system_clock::now() - std::chrono::minutes(minutes_ago);
    r.duration = std::chrono::seconds(2);
    r.output_mode = "transcribe";
    r.final_text = text;
    r.outcome = outcome;
    r.audio.assign(16000, 0.1f);
    return r;
}

}  // namespace

class HistoryWindowTest final : public QObject {
    Q_OBJECT

  private:
    // Declared ahead of the store, the history and the window, so the folder is destroyed after
    // them when the fixture itself goes.
    std::unique_ptr<test::TempDir> dir_;
    platform::FakeTokenProtector tokens_;
    std::unique_ptr<SettingsStore> settings_;
    std::unique_ptr<history::DictationHistory> history_;
    std::unique_ptr<history_ui::HistoryWindow> window_;
    std::vector<std::string> copied_;
    std::vector<std::string> pasted_;
    std::vector<std::int64_t> retried_;

    QListView* list() { return named<QListView>(window_.get(), "history_list"); }
    QPushButton* button(const char* name) { return named<QPushButton>(window_.get(), name); }
    QString row(int i) { return list()->model()->index(i, 0).data().toString(); }

  private Q_SLOTS:
    void init() {
        dir_ = std::make_unique<test::TempDir>();
        settings_ = std::make_unique<SettingsStore>(dir_->path() / "settings.json", tokens_);
        // Zero hours has to be stored before the entries are recorded: the tests expect no
        // recording for "newest reply", while the entry whose speech step failed keeps its own.
        settings_->set(settings::kHistoryAudioHours, std::int64_t{0});
        history_ = std::make_unique<history::DictationHistory>(dir_->path(), *settings_,
                                                               [](std::string_view) {});
        // Recorded oldest first, at 30, 20 and 10 minutes ago, so the last call ends up in row 0
        // and this one in row 2.
        history_->record(run("oldest budget note", pipeline::DictationOutcome::pasted, 30));
        history_->record(run("", pipeline::DictationOutcome::speech_failed, 20));
        history_->record(run("newest reply", pipeline::DictationOutcome::paste_failed, 10));
        // The first test compares the row count without polling, so the history must have settled
        // before the window is built on it.
        history_->wait_idle();
        copied_.clear();
        pasted_.clear();
        retried_.clear();
        window_ = std::make_unique<history_ui::HistoryWindow>(
            nullptr, history_ui::HistoryHooks{
                         .history = *history_,
                         .copy = [this](const std::string& t) { copied_.push_back(t); },
                         .paste_again = [this](const std::string& t) { pasted_.push_back(t); },
                         .transcribe_again = [this](std::int64_t id) { retried_.push_back(id); },
                     });
        window_->show();
    }

    void cleanup() {
        // The window's hooks refer to the history, so the window has to go first.
        window_.reset();
        history_.reset();
    }

    void lists_newest_first_and_acts_on_the_selected_entry() {
        QCOMPARE(window_->windowTitle(), QStringLiteral("Tavaro History"));
        QCOMPARE(list()->model()->rowCount(), 3);
        QVERIFY(row(0).endsWith(QStringLiteral("\nnewest reply")));
        QVERIFY(row(0).contains(QStringLiteral("paste failed")));
        QVERIFY(row(2).endsWith(QStringLiteral("\noldest budget note")));

        // The newest is selected: it has text, but no recording is kept.
        button("history_copy")->click();
        button("history_paste")->click();
        // Comparing with a one-element vector also catches a hook that runs twice for one click.
        QCOMPARE(copied_, std::vector<std::string>{"newest reply"});
        QCOMPARE(pasted_, std::vector<std::string>{"newest reply"});
        QVERIFY(!button("history_retry")->isEnabled());

        // The failed one kept its recording and has no text to copy.
        list()->setCurrentIndex(list()->model()->index(1, 0));
        QVERIFY(button("history_retry")->isEnabled());
        QVERIFY(!button("history_copy")->isEnabled());
        button("history_retry")->click();
        QCOMPARE(retried_.size(), std::size_t{1});
        // The hook gets the entry's id, not its row. The history lists newest first as the window
        // does, so position 1 is the same entry in both.
        QCOMPARE(retried_[0], history_->list().at(1).id);
    }

    void search_narrows_and_delete_and_clear_remove() {
        // Upper case finds "oldest budget note", so the search ignores case. The row count is
        // polled because the list need not narrow within the call.
        named<QLineEdit>(window_.get(), "history_search")->setText(QStringLiteral("BUDGET"));
        QTRY_COMPARE(list()->model()->rowCount(), 1);
        QVERIFY(row(0).endsWith(QStringLiteral("oldest budget note")));
        // No row is picked here, so Delete relies on the narrowed list having a selected entry.
        // One of three goes, which leaves two in the history and none that match.
        button("history_delete")->click();
        QCOMPARE(list()->model()->rowCount(), 0);
        QCOMPARE(history_->list().size(), std::size_t{2});

        named<QLineEdit>(window_.get(), "history_search")->clear();
        QTRY_COMPARE(list()->model()->rowCount(), 2);
        button("history_clear")->click();
        QCOMPARE(list()->model()->rowCount(), 0);
        QVERIFY(history_->list().empty());
        const auto* empty = named<QLabel>(window_.get(), "history_empty");
        QVERIFY(empty != nullptr);
        QVERIFY(empty->isVisible());
        // The failed entry had kept its audio, so an empty folder shows that Clear removes
        // recordings as well as rows.
        QVERIFY(std::filesystem::is_empty(dir_->path() / "history_audio"));
    }

    void the_settings_section_saves_each_change_at_once() {
        int opened = 0;
        // init() stored 0, which would leave the box on "Don't keep" already. Starting from 24
        // makes the later choice a real change that has to be saved.
        settings_->set(settings::kHistoryAudioHours, std::int64_t{24});
        settings_ui::HistorySection section(*settings_, [&] { opened++; });
        auto* keep = named<QCheckBox>(&section, "settings_history_enabled");
        auto* audio = named<QComboBox>(&section, "settings_history_audio");
        auto* restore = named<QCheckBox>(&section, "settings_restore_clipboard");
        QVERIFY(keep->isChecked());
        QVERIFY(!restore->isChecked());
        QCOMPARE(audio->currentText(), QStringLiteral("24 hours"));

        keep->setChecked(false);
        restore->setChecked(true);
        audio->setCurrentIndex(audio->findText(QStringLiteral("Don't keep")));
        named<QPushButton>(&section, "settings_open_history")->click();
        QCOMPARE(opened, 1);
        // Nothing like a Save button is pressed before this read. The searches below depend on the
        // file's exact spacing, one space after the colon.
        const std::string file = test::read_file(settings_->path());
        QVERIFY2(file.find("\"history_enabled\": false") != std::string::npos, file.c_str());
        QVERIFY(file.find("\"restore_clipboard\": true") != std::string::npos);
        QVERIFY(file.find("\"history_audio_hours\": 0") != std::string::npos);
    }
};

// Supplies main() with a QApplication. The class has Q_OBJECT and lives in a .cpp file, so the moc
// output has to be included after it.
QTEST_MAIN(HistoryWindowTest)
#include "history_window_test.moc"
