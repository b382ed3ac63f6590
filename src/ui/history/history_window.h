#pragma once

#include <QAbstractListModel>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "history/history_store.h"

class QCloseEvent;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;

namespace tavaro::history {
class DictationHistory;
}

namespace tavaro::history_ui {

// The history's rows for a list view: one line of time, mode and outcome
// over one line of text. Failures show in the notice colour.
class HistoryModel final : public QAbstractListModel {
    Q_OBJECT

  public:
    using QAbstractListModel::QAbstractListModel;

    void set_entries(std::vector<history::HistoryEntry> entries);
    const history::HistoryEntry* entry(int row) const;
    int row_of(std::int64_t id) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

  private:
    std::vector<history::HistoryEntry> entries_;
};

// What the window's buttons do beyond the history itself. UI thread.
struct HistoryHooks {
    history::DictationHistory& history;
    // Puts the text on the clipboard.
    std::function<void(const std::string&)> copy;
    // Hides the window, then pastes into the application that has the focus.
    std::function<void(const std::string&)> paste_again;
    // Runs the whole pipeline again on the entry's saved recording.
    std::function<void(std::int64_t)> transcribe_again;
};

// The History window: newest first, a search field, and for the selected
// entry Copy, Paste again, Transcribe again and Delete; Clear all removes
// every entry and recording.
class HistoryWindow final : public QWidget {
    Q_OBJECT

  public:
    HistoryWindow(QWidget* owner, HistoryHooks hooks);
    HistoryWindow(const HistoryWindow&) = delete;
    HistoryWindow& operator=(const HistoryWindow&) = delete;

    // Reads the history again (after a write), keeping the selection.
    void reload();

  Q_SIGNALS:
    void closed();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    const history::HistoryEntry* selected() const;
    void selection_changed();
    void remove_selected();
    void clear_all();

    HistoryHooks hooks_;
    HistoryModel model_;
    QTimer search_delay_;
    QLineEdit* search_ = nullptr;
    QListView* list_ = nullptr;
    QLabel* detail_ = nullptr;
    QLabel* empty_ = nullptr;
    QPushButton* copy_ = nullptr;
    QPushButton* paste_ = nullptr;
    QPushButton* retry_ = nullptr;
    QPushButton* delete_ = nullptr;
};

}  // namespace tavaro::history_ui
