/*
 * Shows stored dictations in a searchable list with a detail text and actions for the selected
 * one. Data flows one way: a reload queries the history with the search text, replaces the model's
 * rows, restores the selection by id and refreshes the detail and buttons. Deleting and clearing
 * change the history first and then reload, so the rows are not edited in place. Copying, pasting
 * and transcribing again go out through hooks. Pointers to entries point into the model's vector
 * and are good only until the next reload.
 */
#include "ui/history/history_window.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>
#include <exception>
#include <utility>

#include "core/diagnostic_log.h"
#include "history/dictation_history.h"
#include "ui/common/fonts.h"
#include "ui/common/looks.h"

namespace tavaro::history_ui {
namespace {

constexpr QColor kText = ui::color("#dce4ee");
constexpr QColor kMuted = ui::color("#8b949e");
constexpr QColor kFailed = ui::color("#ffd27a");

// Passes the length along, so the conversion does not stop at a zero byte inside the string.
QString from_utf8(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Any mode other than the two tested, an empty one included, is labelled "Transform".
QString mode_label(const std::string& mode) {
    if (mode == "transcribe") {
        return QStringLiteral("Transcribe");
    }
    if (mode == "translate") {
        return QStringLiteral("Translate");
    }
    return QStringLiteral("Transform");
}

// The text a row stands for: the final text, else what was heard.
const std::string& text_of(const history::HistoryEntry& e) {
    return e.final_text.empty() ? e.stt_text : e.final_text;
}

// Cuts after the last separator of either kind: in "C:\Apps\note.exe" the last backslash is at 7,
// so the name starts at 8. With no separator both searches give -1, the start becomes 0 and the
// whole string is returned.
QString file_name(const std::string& path) {
    const QString p = from_utf8(path);
    return p.mid(std::max(p.lastIndexOf(QLatin1Char('/')), p.lastIndexOf(QLatin1Char('\\'))) + 1);
}

QPalette dark_palette() {
    QPalette pal;
    pal.setColor(QPalette::Window, ui::color("#242424"));
    pal.setColor(QPalette::WindowText, kText);
    pal.setColor(QPalette::Base, ui::color("#1e1e1e"));
    pal.setColor(QPalette::AlternateBase, ui::color("#262626"));
    pal.setColor(QPalette::Text, kText);
    pal.setColor(QPalette::PlaceholderText, ui::color("#9e9e9e"));
    pal.setColor(QPalette::Button, ui::color("#2b2b2b"));
    pal.setColor(QPalette::ButtonText, kText);
    pal.setColor(QPalette::Highlight, ui::color("#1f538d"));
    pal.setColor(QPalette::HighlightedText, QColor(Qt::white));
    return pal;
}

// Created without a parent; the window takes ownership once the button's layout is added to the
// window's layout.
QPushButton* button(const QString& text, const char* name, const char* fill, const char* hover) {
    auto* b = new QPushButton(text);
    b->setObjectName(QLatin1String(name));
    b->setFont(ui::font(10));
    b->setFixedHeight(28);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: #dce4ee; border: "
                                    "none; border-radius: 6px; padding: 0px 10px; }"
                                    " QPushButton:hover { background-color: %2; }"
                                    " QPushButton:disabled { background-color: #2b2b2b; color: "
                                    "#6e7681; }")
                         .arg(QLatin1String(fill), QLatin1String(hover)));
    return b;
}

}  // namespace

// The reset calls must enclose the swap so that attached views drop their old indexes. Every
// pointer obtained from entry() before this is invalid afterwards.
void HistoryModel::set_entries(std::vector<history::HistoryEntry> entries) {
    beginResetModel();
    entries_ = std::move(entries);
    endResetModel();
}

// Accepts any row number and answers null when it is out of range. That includes the -1 of an
// invalid index, which is how "nothing selected" reaches the callers.
const history::HistoryEntry* HistoryModel::entry(int row) const {
    return row >= 0 && row < static_cast<int>(entries_.size())
               ? &entries_[static_cast<std::size_t>(row)]
               : nullptr;
}

// Searches from the top and returns -1 when the id is not among the loaded rows, for example
// because the search text now filters it out.
int HistoryModel::row_of(std::int64_t id) const {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].id == id) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// A valid parent means a row is being asked for children; a flat list has none.
int HistoryModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

QVariant HistoryModel::data(const QModelIndex& index, int role) const {
    const auto* e = entry(index.row());
    if (e == nullptr) {
        return {};
    }
    if (role == Qt::DisplayRole) {
        const QString when = QDateTime::fromMSecsSinceEpoch(e->started_at_ms)
                                 .toString(QStringLiteral("yyyy-MM-dd HH:mm"));
        // simplified() folds line breaks and runs of spaces, so a dictation of several paragraphs
        // still fills just the second line of its row. If nothing is left, the row shows the
        // error, or "(no text)" when there is none.
        QString text = from_utf8(text_of(*e)).simplified();
        if (text.isEmpty()) {
            text = e->error.empty() ? QStringLiteral("(no text)") : from_utf8(e->error);
        }
        return when + QStringLiteral("  \u00b7  ") + mode_label(e->output_mode) +
               QStringLiteral("  \u00b7  ") + from_utf8(e->outcome) + QLatin1Char('\n') + text;
    }
    if (role == Qt::ForegroundRole) {
        return e->outcome == "pasted" ? kText : kFailed;
    }
    if (role == Qt::UserRole) {
        return QVariant::fromValue(e->id);
    }
    return {};
}

// The model is a member that also has the window as its QObject parent. Members are destroyed
// before the QObject base deletes its children, so the model is gone from the child list by then
// and is not deleted twice.
HistoryWindow::HistoryWindow(QWidget* owner, HistoryHooks hooks)
    : QWidget(owner, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                         Qt::WindowMinMaxButtonsHint),
      hooks_(std::move(hooks)),
      model_(this) {
    setObjectName(QStringLiteral("history_window"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Tavaro History"));
    resize(560, 600);
    setPalette(dark_palette());
    setAutoFillBackground(true);
    setFont(ui::font(10));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(15, 15, 15, 15);
    column->setSpacing(10);
    auto* title = new QLabel(QStringLiteral("History"));
    title->setFont(ui::font(20, true));
    column->addWidget(title);

    search_ = new QLineEdit;
    search_->setObjectName(QStringLiteral("history_search"));
    search_->setPlaceholderText(QStringLiteral("Search"));
    search_->setClearButtonEnabled(true);
    search_->setFixedHeight(28);
    column->addWidget(search_);
    // Typing a word must not query the database once per letter.
    search_delay_.setSingleShot(true);
    search_delay_.setInterval(150);
    // Starting a running timer restarts it. Letters typed at 0, 100 and 200 ms therefore lead to a
    // single reload at 350 ms.
    connect(search_, &QLineEdit::textChanged, &search_delay_, qOverload<>(&QTimer::start));
    connect(&search_delay_, &QTimer::timeout, this, &HistoryWindow::reload);

    list_ = new QListView;
    list_->setObjectName(QStringLiteral("history_list"));
    list_->setModel(&model_);
    // Every row is two lines: the view lays 10,000 of them out at once.
    list_->setUniformItemSizes(true);
    list_->setAlternatingRowColors(true);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setWordWrap(false);
    list_->setTextElideMode(Qt::ElideRight);
    list_->setStyleSheet(
        QStringLiteral("QListView { border: 1px solid #2a2a2a; }"
                       " QListView::item { padding: 4px 6px; }"));
    column->addWidget(list_, 1);

    empty_ = new QLabel(QStringLiteral("No dictations yet"));
    empty_->setObjectName(QStringLiteral("history_empty"));
    empty_->setAlignment(Qt::AlignCenter);
    ui::set_text_color(empty_, kMuted);
    column->addWidget(empty_);

    detail_ = new QLabel;
    detail_->setObjectName(QStringLiteral("history_detail"));
    detail_->setWordWrap(true);
    // Dictated text may contain characters that look like markup; plain text shows them as they
    // are.
    detail_->setTextFormat(Qt::PlainText);
    detail_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    detail_->setMinimumHeight(60);
    detail_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    ui::set_text_color(detail_, kMuted);
    column->addWidget(detail_);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    // Alt and the underlined letter reach each action from the keyboard.
    copy_ = button(QStringLiteral("&Copy"), "history_copy", "#1a4a7a", "#245d96");
    paste_ = button(QStringLiteral("&Paste again"), "history_paste", "#1a5a1a", "#237323");
    retry_ = button(QStringLiteral("&Transcribe again"), "history_retry", "#4a3070", "#5a4080");
    delete_ = button(QStringLiteral("&Delete"), "history_delete", "#5a1a1a", "#7a2a2a");
    auto* clear = button(QStringLiteral("C&lear all"), "history_clear", "#5a1a1a", "#7a2a2a");
    for (QPushButton* b : {copy_, paste_, retry_, delete_}) {
        actions->addWidget(b);
    }
    actions->addStretch(1);
    actions->addWidget(clear);
    column->addLayout(actions);

    // Has to come after setModel(), which creates the selection model connected here.
    connect(list_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &HistoryWindow::selection_changed);
    // A model reset clears the current index without a currentChanged signal, so the buttons and
    // the detail need this second trigger.
    connect(&model_, &QAbstractItemModel::modelReset, this, &HistoryWindow::selection_changed);
    connect(copy_, &QPushButton::clicked, this, [this] {
        if (const auto* e = selected(); e != nullptr && hooks_.copy) {
            hooks_.copy(text_of(*e));
        }
    });
    connect(paste_, &QPushButton::clicked, this, [this] {
        if (const auto* e = selected(); e != nullptr && hooks_.paste_again) {
            hooks_.paste_again(text_of(*e));
        }
    });
    connect(retry_, &QPushButton::clicked, this, [this] {
        if (const auto* e = selected(); e != nullptr && hooks_.transcribe_again) {
            retry_->setEnabled(false);  // until the run rewrites the entry
            hooks_.transcribe_again(e->id);
        }
    });
    connect(delete_, &QPushButton::clicked, this, &HistoryWindow::remove_selected);
    connect(clear, &QPushButton::clicked, this, &HistoryWindow::clear_all);

    reload();
}

// Runs at construction, after the search delay and after each removal. If the query throws, the
// error is logged and the list becomes empty, because the local vector was never filled.
void HistoryWindow::reload() {
    const auto* before = selected();
    // The id is copied out because set_entries() invalidates the pointer. 0 stands for "nothing
    // was selected".
    const std::int64_t keep = before != nullptr ? before->id : 0;
    std::vector<history::HistoryEntry> entries;
    try {
        entries = hooks_.history.list(search_->text().toStdString());
    } catch (const std::exception& e) {
        log(std::string("Reading the history failed: ") + e.what());
    }
    model_.set_entries(std::move(entries));
    const int row = keep != 0 ? model_.row_of(keep) : -1;
    // An entry that is no longer listed, such as one just deleted, hands the selection to the
    // first row. In an empty model index(0) is invalid, which leaves nothing selected.
    list_->setCurrentIndex(model_.index(row >= 0 ? row : 0));
    empty_->setVisible(model_.rowCount() == 0);
    selection_changed();
}

const history::HistoryEntry* HistoryWindow::selected() const {
    return model_.entry(list_->currentIndex().row());
}

// Derives the buttons and the detail text from the selected entry alone, so it can be called at
// any time and as often as needed. Copy and Paste need text, Transcribe again needs a saved
// recording, and Delete needs only an entry.
void HistoryWindow::selection_changed() {
    const auto* e = selected();
    const bool any = e != nullptr;
    const bool has_text = any && !text_of(*e).empty();
    copy_->setEnabled(has_text);
    paste_->setEnabled(has_text);
    retry_->setEnabled(any && !e->audio_path.empty());
    delete_->setEnabled(any);
    if (!any) {
        detail_->clear();
        return;
    }
    QStringList lines;
    lines << from_utf8(text_of(*e));
    if (!e->error.empty()) {
        lines << QStringLiteral("Error: ") + from_utf8(e->error);
    }
    // The line appears if either the process or the title is known; the dash is added only
    // together with a title.
    if (!e->target_process.empty() || !e->target_title.empty()) {
        lines << QStringLiteral("Into: ") + file_name(e->target_process) +
                     (e->target_title.empty()
                          ? QString()
                          : QStringLiteral(" \u2014 ") + from_utf8(e->target_title));
    }
    // A duration of 3200 ms prints as "3.2 s", followed by the hotkey style and, if an audio path
    // is stored, the note about the recording.
    lines << QStringLiteral("%1 s, %2%3")
                 .arg(static_cast<double>(e->duration_ms) / 1000.0, 0, 'f', 1)
                 .arg(from_utf8(e->hotkey_style))
                 .arg(e->audio_path.empty() ? QString() : QStringLiteral(", recording kept"));
    detail_->setText(lines.join(QLatin1Char('\n')));
}

void HistoryWindow::remove_selected() {
    const auto* e = selected();
    if (e == nullptr) {
        return;
    }
    // Exceptions are caught here because they must not travel out through Qt's event handling. The
    // reload follows in either case, so the list shows what the history really holds.
    try {
        hooks_.history.remove(e->id);
    } catch (const std::exception& ex) {
        log(std::string("Deleting a history entry failed: ") + ex.what());
    }
    reload();
}

// Clears the whole history, not just the rows that match the current search, and does so without
// asking first.
void HistoryWindow::clear_all() {
    try {
        hooks_.history.clear();
    } catch (const std::exception& ex) {
        log(std::string("Clearing the history failed: ") + ex.what());
    }
    reload();
}

// The base class decides first, and closed() is emitted only for an accepted close. Qt schedules
// the deletion after this handler returns, so receivers of the signal still find a live window.
void HistoryWindow::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    if (event->isAccepted()) {
        Q_EMIT closed();
    }
}

}  // namespace tavaro::history_ui
