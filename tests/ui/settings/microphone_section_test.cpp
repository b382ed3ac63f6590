// The settings window's microphone and language sections under the offscreen
// platform, on a real settings store in a fresh folder.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QRadioButton>
#include <QtTest>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/settings_store.h"
#include "platform/fake/fake_platform.h"
#include "support/qtest_json.h"
#include "support/temp_dir.h"
#include "support/widget_lookup.h"
#include "ui/settings/microphone_section.h"

using namespace tavaro;
using settings_ui::MicrophoneChoice;
using settings_ui::MicrophoneSection;

// Each test starts with a new folder and store from init, opens the section, works its widgets by
// object name and then compares the file on disk and the two counters with what the action should
// have caused.
class MicrophoneSectionTest : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<test::TempDir> dir_;
    platform::FakeTokenProtector tokens_;
    std::unique_ptr<SettingsStore> settings_;
    // What the fake machine offers. The hook returns a copy, so a change here reaches the section
    // only when it asks again.
    std::vector<MicrophoneChoice> devices_;
    int listed_ = 0;
    int changed_ = 0;

    // Both hooks capture this test object, so a section must not outlive it. On "section = open()"
    // the new section is complete before the old one is destroyed.
    std::unique_ptr<MicrophoneSection> open() {
        return std::make_unique<MicrophoneSection>(
            *settings_,
            settings_ui::MicrophoneHooks{.list_microphones =
                                             [this] {
                                                 ++listed_;
                                                 return devices_;
                                             },
                                         .microphone_settings_changed = [this] { ++changed_; }});
    }

    // Reads the file anew on each call, so a check sees what reached the disk and not just the
    // store's memory. The tests call it straight after an action without running the event loop,
    // which requires the save to be finished by then.
    nlohmann::json saved() const {
        return nlohmann::json::parse(test::read_file(*dir_ / "settings.json"));
    }

    static QStringList items(QComboBox* box) {
        QStringList out;
        for (int i = 0; i < box->count(); ++i) {
            out << box->itemText(i);
        }
        return out;
    }

    // Null when no row carries exactly this label.
    static QListWidgetItem* language(QListWidget* list, const QString& label) {
        const auto found = list->findItems(label, Qt::MatchExactly);
        return found.isEmpty() ? nullptr : found.front();
    }

  private Q_SLOTS:
    void init() {
        dir_ = std::make_unique<test::TempDir>();
        settings_ = std::make_unique<SettingsStore>(*dir_ / "settings.json", tokens_);
        // Two devices share a name and differ only in their host API, so the name alone cannot
        // tell them apart.
        devices_ = {{"pulse", "ALSA"}, {"USB Headset", "ALSA"}, {"USB Headset", "JACK Audio"}};
        listed_ = 0;
        changed_ = 0;
    }

    void the_picker_lists_the_devices_each_time_and_stores_the_choice_by_name() {
        auto section = open();
        auto* picker = test::named<QComboBox>(section.get(), "settings_microphone");
        QVERIFY(picker != nullptr);
        QCOMPARE(listed_, 1);
        QCOMPARE(items(picker),
                 (QStringList{QStringLiteral("System default"), QStringLiteral("pulse (ALSA)"),
                              QStringLiteral("USB Headset (ALSA)"),
                              QStringLiteral("USB Headset (JACK Audio)")}));
        QCOMPARE(picker->currentIndex(), 0);

        // Row 0 is the system default, so device i sits in row i + 1: row 3 is devices_[2], the
        // JACK one. Setting the index from code emits currentIndexChanged just as a user's choice
        // does.
        picker->setCurrentIndex(3);
        QCOMPARE(changed_, 1);
        QCOMPARE(saved().value("microphone", ""), std::string("USB Headset"));
        QCOMPARE(saved().value("microphone_host_api", ""), std::string("JACK Audio"));

        // Opened again: listed anew, the same one of two same-named devices.
        devices_.push_back({"Webcam", "ALSA"});
        section = open();
        picker = test::named<QComboBox>(section.get(), "settings_microphone");
        QCOMPARE(listed_, 2);
        // Four devices plus the default row.
        QCOMPARE(picker->count(), 5);
        QCOMPARE(picker->currentText(), QStringLiteral("USB Headset (JACK Audio)"));

        picker->setCurrentIndex(0);
        // The fallback "?" would appear if the key were missing, so this passes only when the key
        // is present and holds empty text.
        QCOMPARE(saved().value("microphone", "?"), std::string());
        // One for each choice. Restoring the stored device in the second section was not reported
        // as a change.
        QCOMPARE(changed_, 2);
    }

    void a_chosen_device_that_is_gone_stays_visible_as_not_connected() {
        // Written straight to the store under a name that devices_ lacks. The section has to add a
        // row for it, and showing that row must not count as a change.
        settings_->set(settings::kMicrophone, "Bluetooth Buds");
        auto section = open();
        auto* picker = test::named<QComboBox>(section.get(), "settings_microphone");
        QCOMPARE(picker->currentText(), QStringLiteral("Bluetooth Buds (not connected)"));
        QCOMPARE(changed_, 0);
    }

    void the_way_the_microphone_opens_is_saved_at_once() {
        auto section = open();
        auto* ready = test::named<QRadioButton>(section.get(), "settings_mic_ready");
        auto* on_demand = test::named<QRadioButton>(section.get(), "settings_mic_on_demand");
        QCOMPARE(ready->text(), QStringLiteral("Keep microphone ready"));
        QCOMPARE(on_demand->text(), QStringLiteral("Open microphone only while dictating"));
        // The choice on a store where nothing has been set.
        QVERIFY(ready->isChecked());
        // One click switches two radio buttons, this one on and the other off, yet the hook may
        // run only once.
        on_demand->click();
        QCOMPARE(saved().value("microphone_mode", ""), std::string("on_demand"));
        QCOMPARE(changed_, 1);
        ready->click();
        QCOMPARE(saved().value("microphone_mode", ""), std::string("ready"));
        QCOMPARE(changed_, 2);
    }

    void languages_are_kept_in_the_order_they_were_ticked() {
        auto section = open();
        auto* list = test::named<QListWidget>(section.get(), "settings_languages");
        auto* summary = test::named<QLabel>(section.get(), "settings_languages_summary");
        QCOMPARE(summary->text(), QStringLiteral("Automatic: the language is detected each time."));

        // Ticked against the alphabet on purpose: sorting by label or by code would give English
        // first, so only the order of ticking yields "pl", "en".
        language(list, QStringLiteral("Polish"))->setCheckState(Qt::Checked);
        language(list, QStringLiteral("English"))->setCheckState(Qt::Checked);
        QCOMPARE(saved()["languages"], nlohmann::json({"pl", "en"}));
        // The language ticked first is the one named for the second transcription.
        QCOMPARE(summary->text(), QStringLiteral("Polish, English. Speech heard as another "
                                                 "language is transcribed again in Polish."));

        language(list, QStringLiteral("Polish"))->setCheckState(Qt::Unchecked);
        QCOMPARE(saved()["languages"], nlohmann::json({"en"}));
        language(list, QStringLiteral("English"))->setCheckState(Qt::Unchecked);
        // With the last language gone the key holds an empty array. A missing key would read as
        // null here, which does not equal an array.
        QCOMPARE(saved()["languages"], nlohmann::json::array());
        // Choosing languages touches no microphone.
        QCOMPARE(changed_, 0);

        // A new window shows what was saved.
        settings_->set(settings::kLanguages, std::vector<std::string>{"hi"});
        section = open();
        list = test::named<QListWidget>(section.get(), "settings_languages");
        QCOMPARE(language(list, QStringLiteral("Hindi"))->checkState(), Qt::Checked);
        // Only the row whose code was saved is ticked.
        QCOMPARE(language(list, QStringLiteral("Urdu"))->checkState(), Qt::Unchecked);
    }
};

QTEST_MAIN(MicrophoneSectionTest)
#include "microphone_section_test.moc"
