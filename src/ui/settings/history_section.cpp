/*
 * Builds a panel of controls from the stored settings and writes changes back. The constructor
 * first sets the controls to the stored values and then connects their signals. From then on a
 * change goes through a lambda that sets the value in the SettingsStore and calls save(), which
 * writes the store out. The button stands apart: it runs the callback given at construction and
 * touches no setting.
 */
#include "ui/settings/history_section.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <exception>
#include <iterator>
#include <string>
#include <utility>

#include "core/diagnostic_log.h"
#include "core/settings_store.h"
#include "ui/common/fonts.h"
#include "ui/settings/settings_looks.h"

namespace tavaro::settings_ui {
namespace {

QString retention_label(int hours) {
    switch (hours) {
        case 0:
            return QStringLiteral("Don't keep");
        case 1:
            return QStringLiteral("1 hour");
        case 24:
            return QStringLiteral("24 hours");
        // The cases match the entries of kRetentionHours up to a week. Longer times are worded in
        // whole days by the default case: 24 * 30 = 720 hours gives "30 days".
        case 24 * 7:
            return QStringLiteral("7 days");
        default:
            return QStringLiteral("%1 days").arg(hours / 24);
    }
}

}  // namespace

HistorySection::HistorySection(SettingsStore& settings, std::function<void()> open_history_window)
    : settings_(settings) {
    setObjectName(QStringLiteral("settings_history"));
    // The object name in the selector keeps the fill on this panel; a bare QWidget rule would
    // reach the controls inside it too.
    setStyleSheet(QStringLiteral(
        "QWidget#settings_history { background-color: #2b2b2b; border-radius: 6px; }"));
    // A QWidget subclass does not paint a style sheet background by itself; without this attribute
    // the panel's fill would not show.
    setAttribute(Qt::WA_StyledBackground);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(8);

    // The controls are created without a parent. Adding them to the layout makes this widget their
    // parent, and so their owner.
    auto* keep = new QCheckBox(QStringLiteral("Keep a history of dictations"));
    keep->setObjectName(QStringLiteral("settings_history_enabled"));
    keep->setFont(ui::font(10));
    keep->setChecked(settings_.get(settings::kHistoryEnabled));
    column->addWidget(keep);

    auto* retention_row = new QHBoxLayout;
    auto* retention_label_widget = new QLabel(QStringLiteral("Keep recordings for"));
    retention_label_widget->setFont(ui::font(10));
    retention_row->addWidget(retention_label_widget);
    retention_row->addStretch(1);
    auto* retention = new QComboBox;
    retention->setObjectName(QStringLiteral("settings_history_audio"));
    retention->setFont(ui::font(10));
    make_dark(retention);
    const auto stored = settings_.get(settings::kHistoryAudioHours);
    for (const int hours : kRetentionHours) {
        // The hours travel as item data, so the change handler reads them from the chosen entry
        // and does not depend on its position.
        retention->addItem(retention_label(hours), hours);
        if (hours == stored) {
            retention->setCurrentIndex(retention->count() - 1);
        }
    }
    // findData gives -1 when no entry carries the stored hours. A stored 48, for example, is added
    // after the five fixed choices as "2 days" and selected at index 5.
    if (retention->findData(static_cast<int>(stored)) < 0) {
        // A value from the file that the list lacks stays selectable.
        retention->addItem(retention_label(static_cast<int>(stored)), static_cast<int>(stored));
        retention->setCurrentIndex(retention->count() - 1);
    }
    retention_row->addWidget(retention);
    column->addLayout(retention_row);
    auto* note =
        new QLabel(QStringLiteral("A recording that could not be transcribed is kept "
                                  "until you transcribe or delete it."));
    note->setWordWrap(true);
    note->setFont(ui::font(9));
    QPalette pal = note->palette();
    pal.setColor(QPalette::WindowText, QColor(QStringLiteral("gray")));
    note->setPalette(pal);
    column->addWidget(note);

    auto* restore = new QCheckBox(QStringLiteral("Put my clipboard back after pasting"));
    restore->setObjectName(QStringLiteral("settings_restore_clipboard"));
    restore->setFont(ui::font(10));
    restore->setChecked(settings_.get(settings::kRestoreClipboard));
    column->addWidget(restore);

    auto* open = new QPushButton(QStringLiteral("Open History"));
    open->setObjectName(QStringLiteral("settings_open_history"));
    open->setFont(ui::font(10));
    open->setFixedHeight(28);
    open->setCursor(Qt::PointingHandCursor);
    open->setStyleSheet(QStringLiteral(
        "QPushButton { background-color: #2d5a5a; color: #dce4ee; border: none; border-radius: "
        "6px; } QPushButton:hover { background-color: #3a7070; }"));
    column->addWidget(open);

    // Connected after the controls are filled: setChecked and the first addItem emit the same
    // signals, which would write settings back while the panel is still being built.
    connect(keep, &QCheckBox::toggled, this, [this](bool on) {
        settings_.set(settings::kHistoryEnabled, on);
        save();
    });
    connect(retention, &QComboBox::currentIndexChanged, this, [this, retention](int index) {
        settings_.set(settings::kHistoryAudioHours,
                      static_cast<std::int64_t>(retention->itemData(index).toInt()));
        save();
    });
    connect(restore, &QCheckBox::toggled, this, [this](bool on) {
        settings_.set(settings::kRestoreClipboard, on);
        save();
    });
    connect(open, &QPushButton::clicked, this,
            [open_history_window = std::move(open_history_window)] {
                // Calling an empty std::function throws std::bad_function_call, so the callback is
                // tested first.
                if (open_history_window) {
                    open_history_window();
                }
            });
}

// Runs after the new value is set in the store. A failure is logged and goes no further, since an
// exception must not leave a Qt slot; the control and the value in memory keep the new choice.
void HistorySection::save() {
    try {
        settings_.save_settings();
    } catch (const std::exception& e) {
        log(std::string("Saving settings failed: ") + e.what());
    }
}

}  // namespace tavaro::settings_ui
