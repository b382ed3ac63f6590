/*
 * Builds the device, opening mode and language controls from the stored settings and saves what
 * the user changes. The constructor lists the devices once, and devices_ then runs parallel to the
 * picker's rows, one row behind because row 0 is the system default. A change of device or mode is
 * stored, saved and then announced through microphone_settings_changed. A ticked or unticked
 * language is stored and saved, and the summary below the list is worded anew.
 */
#include "ui/settings/microphone_section.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QRadioButton>
#include <QVBoxLayout>
#include <algorithm>

#include "core/diagnostic_log.h"
#include "core/settings_store.h"
#include "core/spoken_languages.h"
#include "ui/common/fonts.h"
#include "ui/settings/settings_looks.h"

namespace tavaro::settings_ui {
namespace {

constexpr char kRowFill[] = "#2b2b2b";

QLabel* label(const QString& text, int point_size, bool bold = false) {
    auto* l = new QLabel(text);
    l->setFont(ui::font(point_size, bold));
    l->setWordWrap(true);
    return l;
}

QVBoxLayout* row(QVBoxLayout* column, const char* object_name) {
    auto* frame = new QFrame;
    frame->setObjectName(QLatin1String(object_name));
    // The name in the selector matters: QLabel is a QFrame too, so a plain QFrame rule would also
    // fill the labels inside the row.
    frame->setStyleSheet(QStringLiteral("QFrame#%1 { background-color: %2; border-radius: 6px; }")
                             .arg(QLatin1String(object_name), QLatin1String(kRowFill)));
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(6);
    column->addSpacing(5);
    column->addWidget(frame);
    column->addSpacing(5);
    // The caller gets the layout inside the frame, so what it adds lands on the filled background,
    // while the frame itself already sits in the column.
    return layout;
}

// The host API is part of the text because one device name can be listed under several APIs, and
// the rows would otherwise look alike.
QString device_text(const MicrophoneChoice& d) {
    return QString::fromStdString(d.name) + QStringLiteral(" (") +
           QString::fromStdString(d.host_api) + QStringLiteral(")");
}

}  // namespace

QString MicrophoneSection::languages_summary(const std::vector<std::string>& codes) {
    QStringList names;
    for (const std::string& code : codes) {
        // A code the language table does not know is skipped. The language named at the end is
        // therefore the first one recognised, and a list of unknown codes reads as automatic.
        if (const SpokenLanguage* l = find_spoken_language(code)) {
            names << QString::fromUtf8(l->label.data(), static_cast<qsizetype>(l->label.size()));
        }
    }
    if (names.isEmpty()) {
        return QStringLiteral("Automatic: the language is detected each time.");
    }
    return names.join(QStringLiteral(", ")) +
           QStringLiteral(". Speech heard as another language is transcribed again in ") +
           names.front() + QStringLiteral(".");
}

MicrophoneSection::MicrophoneSection(SettingsStore& settings, const MicrophoneHooks& hooks,
                                     QWidget* parent)
    : QWidget(parent), settings_(settings), hooks_(hooks) {
    setObjectName(QStringLiteral("settings_microphone_section"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    column->addSpacing(15);
    column->addWidget(label(QStringLiteral("Microphone"), 14, true));
    column->addSpacing(5);

    auto* device_row = row(column, "settings_microphone_row");
    picker_ = new QComboBox;
    picker_->setObjectName(QStringLiteral("settings_microphone"));
    picker_->setFont(ui::font(10));
    // A long device name would otherwise widen its column past the window.
    picker_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    picker_->setMinimumContentsLength(20);
    make_dark(picker_);
    picker_->addItem(QStringLiteral("System default"));
    // Without this hook the list stays empty, and the picker offers the system default and, if one
    // is stored, the missing device.
    if (hooks_.list_microphones) {
        devices_ = hooks_.list_microphones();
    }
    const std::string stored = settings_.get(settings::kMicrophone);
    const std::string stored_api = settings_.get(settings::kMicrophoneHostApi);
    int selected = 0;
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        picker_->addItem(device_text(devices_[i]));
        // The first device of the stored name is taken, and a later one replaces it if its host
        // API matches as well. With "Mic" under A and then B, and B stored, selected goes from 1
        // to 2. If neither API matches, the first "Mic" stays selected.
        if (!stored.empty() && devices_[i].name == stored &&
            (selected == 0 || devices_[i].host_api == stored_api)) {
            selected = static_cast<int>(i) + 1;
        }
    }
    if (!stored.empty() && selected == 0) {
        // Gone since it was chosen: still shown, so the choice is not lost
        // without the user seeing it; the default stands in for it.
        picker_->addItem(QString::fromStdString(stored) + QStringLiteral(" (not connected)"));
        // The missing device joins devices_ too, so that row n still stands for devices_[n - 1]
        // and choosing it again stores the same name and API.
        devices_.push_back({stored, stored_api});
        selected = picker_->count() - 1;
    }
    picker_->setCurrentIndex(selected);
    // Connected after the rows are filled and the selection is set; otherwise building the picker
    // would count as a choice, be saved and call the hook.
    connect(picker_, &QComboBox::currentIndexChanged, this, &MicrophoneSection::choose_microphone);
    device_row->addWidget(picker_);

    auto* mode_row = row(column, "settings_microphone_mode_row");
    ready_ = new QRadioButton(QStringLiteral("Keep microphone ready"));
    ready_->setObjectName(QStringLiteral("settings_mic_ready"));
    on_demand_ = new QRadioButton(QStringLiteral("Open microphone only while dictating"));
    on_demand_->setObjectName(QStringLiteral("settings_mic_on_demand"));
    auto* group = new QButtonGroup(this);
    for (QRadioButton* b : {ready_, on_demand_}) {
        b->setFont(ui::font(10));
        group->addButton(b);
        mode_row->addWidget(b);
    }
    // A stored value other than the on-demand one selects the ready button.
    const bool on_demand =
        settings_.get(settings::kMicrophoneMode) == settings::kMicrophoneOnDemand;
    (on_demand ? on_demand_ : ready_)->setChecked(true);
    // One button is enough: the group is exclusive, so switching either way toggles on_demand_
    // once, with false meaning ready. Connecting both would save and notify twice per switch.
    connect(on_demand_, &QRadioButton::toggled, this, &MicrophoneSection::choose_mode);

    column->addSpacing(15);
    column->addWidget(label(QStringLiteral("Languages"), 14, true));
    column->addSpacing(5);
    auto* language_row = row(column, "settings_languages_row");
    languages_ = new QListWidget;
    languages_->setObjectName(QStringLiteral("settings_languages"));
    languages_->setFont(ui::font(10));
    languages_->setFixedHeight(110);
    languages_->setStyleSheet(QLatin1String(kListStyle));
    const auto chosen = settings_.get(settings::kLanguages);
    for (const SpokenLanguage& l : spoken_languages()) {
        auto* item = new QListWidgetItem(
            QString::fromUtf8(l.label.data(), static_cast<qsizetype>(l.label.size())), languages_);
        // Exactly two bytes are read, so the codes in the table must be two characters long. The
        // handler below gets the code back from this role.
        item->setData(Qt::UserRole, QString::fromUtf8(l.code.data(), 2));
        // The item is left unselectable, so a row offers its check box and no highlight.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        const bool ticked = std::find(chosen.begin(), chosen.end(), l.code) != chosen.end();
        item->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
    }
    // Connected after the list is filled, because setCheckState emits itemChanged as well. That
    // would run toggle_language during construction, while summary_ is still null.
    connect(languages_, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        toggle_language(item->data(Qt::UserRole).toString().toStdString(),
                        item->checkState() == Qt::Checked);
    });
    language_row->addWidget(languages_);
    summary_ = label(languages_summary(chosen), 10);
    summary_->setObjectName(QStringLiteral("settings_languages_summary"));
    summary_->setStyleSheet(QStringLiteral("color: gray;"));
    language_row->addWidget(summary_);
}

void MicrophoneSection::save() {
    try {
        settings_.save_settings();
    } catch (const std::exception& e) {
        // The failure ends here, so callers go on to their hook or summary with the value held in
        // memory.
        log(std::string("Saving the microphone settings failed: ") + e.what());
    }
}

void MicrophoneSection::choose_microphone(int index) {
    // Row 0, and the -1 Qt reports for no selection, mean the system default. It is stored as an
    // empty name and API, which the constructor reads back as no stored device.
    const bool system_default = index <= 0 || index > static_cast<int>(devices_.size());
    const MicrophoneChoice d =
        system_default ? MicrophoneChoice{} : devices_[static_cast<std::size_t>(index - 1)];
    settings_.set(settings::kMicrophone, d.name);
    settings_.set(settings::kMicrophoneHostApi, d.host_api);
    save();
    // The hook comes after set() and save(), so a listener that reads the store finds the new
    // device.
    if (hooks_.microphone_settings_changed) {
        hooks_.microphone_settings_changed();
    }
}

void MicrophoneSection::choose_mode(bool on_demand) {
    settings_.set(settings::kMicrophoneMode, std::string(on_demand ? settings::kMicrophoneOnDemand
                                                                   : settings::kMicrophoneReady));
    save();
    if (hooks_.microphone_settings_changed) {
        hooks_.microphone_settings_changed();
    }
}

void MicrophoneSection::toggle_language(const std::string& code, bool chosen) {
    auto codes = settings_.get(settings::kLanguages);
    // The order of ticking is the order of preference: the first ticked
    // language is the one a mismatch is transcribed again in.
    std::erase(codes, code);
    if (chosen) {
        codes.push_back(code);
    }
    settings_.set(settings::kLanguages, codes);
    save();
    summary_->setText(languages_summary(codes));
}

}  // namespace tavaro::settings_ui
