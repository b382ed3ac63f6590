// What the recording session's microphone news look like on the real pill:
// "No Mic" and the notice of a stand-in device must outlast a dictation that
// was running when they came, and a notice must not hide a missing
// microphone.
#include <QLabel>
#include <QWidget>
#include <QtTest>
#include <functional>
#include <memory>

#include "app/subsystem_links.h"
#include "core/settings_store.h"
#include "platform/fake/fake_platform.h"
#include "support/temp_dir.h"

using namespace tavaro;

class MicrophoneLookTest final : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<test::TempDir> dir_;
    platform::FakeTokenProtector tokens_;
    std::unique_ptr<SettingsStore> settings_;
    std::unique_ptr<QWidget> window_;
    std::unique_ptr<pill::Pill> pill_;
    std::unique_ptr<PillRecordingView> view_;

    QString status_text() const {
        return window_->findChild<QLabel*>(QStringLiteral("status_indicator"))->text();
    }

    // A dictation's looks from the press to the pill being ready again.
    void dictate(const std::function<void()>& meanwhile) {
        view_->set_recording_look();
        meanwhile();
        view_->set_thinking_look();
        pill_->set_status(pill::PillStatus::ready);
    }

  private Q_SLOTS:
    void init() {
        dir_ = std::make_unique<test::TempDir>();
        settings_ = std::make_unique<SettingsStore>(*dir_ / "settings.json", tokens_);
        window_ = std::make_unique<QWidget>();
        pill::PillHooks hooks;
        hooks.is_recording = [] { return false; };
        hooks.current_volume = [] { return 0.0f; };
        pill_ = std::make_unique<pill::Pill>(*window_, *settings_, hooks);
        view_ = std::make_unique<PillRecordingView>(*pill_);
    }

    void cleanup() {
        view_.reset();
        pill_.reset();
        window_.reset();
    }

    void no_mic_stays_until_the_microphone_is_back_even_across_a_dictation() {
        view_->set_microphone_missing(true);
        QCOMPARE(status_text(), QStringLiteral("No Mic"));
        dictate([] {});
        QCOMPARE(status_text(), QStringLiteral("No Mic"));

        // Lost during a dictation: the dictation's looks first, then No Mic.
        view_->set_microphone_missing(false);
        QCOMPARE(status_text(), QString());
        dictate([&] {
            view_->set_microphone_missing(true);
            QVERIFY(status_text() != QStringLiteral("No Mic"));
        });
        QCOMPARE(status_text(), QStringLiteral("No Mic"));
        view_->set_microphone_missing(false);
        QCOMPARE(status_text(), QString());
    }

    void a_stand_in_notice_shows_once_the_pill_is_ready_and_then_goes() {
        dictate([&] { view_->show_microphone_notice("Default mic"); });
        QCOMPARE(status_text(), QStringLiteral("Default mic"));
        QTRY_COMPARE_WITH_TIMEOUT(status_text(), QString(), 10'000);

        // No Mic wins over a notice while no microphone opens.
        view_->set_microphone_missing(true);
        view_->show_microphone_notice("Default mic");
        QCOMPARE(status_text(), QStringLiteral("No Mic"));
        QTest::qWait(3000);
        QCOMPARE(status_text(), QStringLiteral("No Mic"));
    }
};

QTEST_MAIN(MicrophoneLookTest)
#include "microphone_look_test.moc"
