// The microphone error and permission dialogs, offscreen, with the fake
// platform and the test capture device.
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QtTest>
#include <memory>

#include "app/tavaro_app.h"
#include "audio/audio_errors.h"
#include "audio/audio_session.h"
#include "audio/test_microphone.h"
#include "core/diagnostic_log.h"
#include "core/settings_store.h"
#include "core/ui_dispatcher.h"
#include "platform/fake/fake_platform.h"
#include "support/temp_dir.h"
#include "support/text_fit.h"
#include "ui/dialogs/audio_error_dialog.h"
#include "ui/dialogs/mic_permission_dialog.h"

using namespace tavaro;

namespace {

// Stands in for the recording view and counts how often the missing-microphone mark is set and
// cleared. The two look changes are ignored.
class CountingView final : public audio::RecordingView {
  public:
    void set_recording_look() override {}
    void set_thinking_look() override {}
    void show_no_mic() override { no_mic++; }
    void clear_no_mic() override { cleared++; }
    int no_mic = 0;
    int cleared = 0;
};

// Looks through all top-level windows of the process, whoever owns them, and keeps only visible
// ones. A dialog that is closed but not yet deleted is therefore not counted.
QList<QDialog*> open_dialogs(const char* name) {
    QList<QDialog*> out;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* d = qobject_cast<QDialog*>(w);
            d != nullptr && d->isVisible() && d->objectName() == QLatin1String(name)) {
            out.append(d);
        }
    }
    return out;
}

// A missing label gives a marker text instead of a null access, so the comparison fails with a
// readable message.
QString label(QDialog* d, const char* name) {
    auto* label = d->findChild<QLabel*>(QString::fromLatin1(name));
    return label != nullptr ? label->text() : QStringLiteral("<missing>");
}

QPushButton* button(QDialog* d, const char* name) {
    return d->findChild<QPushButton*>(QString::fromLatin1(name));
}

QRect screen() {
    return QGuiApplication::primaryScreen()->geometry();
}

}  // namespace

class AudioDialogsTest : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<test::TempDir> dir_;
    // Shared by all tests. Of its switches init() resets only mic_denied, so a test that changes
    // another one has to restore it, and the counters of opened settings windows keep adding up.
    platform::FakePlatform platform_;
    std::unique_ptr<SettingsStore> settings_;
    std::unique_ptr<UiDispatcher> dispatcher_;
    std::unique_ptr<audio::AudioSession> session_;
    std::unique_ptr<QWidget> main_;
    CountingView view_;

    // Returns while the dialog is still open, although it is application modal, so a test can go
    // on to click its buttons. main_ owns the dialog.
    QDialog* show_error() {
        return dialogs::show_audio_error_dialog(main_.get(), *session_, platform_, &view_);
    }

  private Q_SLOTS:
    void init() {
        dir_ = std::make_unique<test::TempDir>();
        settings_ = std::make_unique<SettingsStore>(*dir_ / "settings.json", platform_.tokens);
        settings_->load_settings();
        dispatcher_ = std::make_unique<UiDispatcher>();
        session_ = std::make_unique<audio::AudioSession>(*settings_, *dispatcher_, platform_);
        // The session gets the address of view_. The assignment two lines below zeroes the
        // counters but keeps that address valid.
        session_->set_view(&view_);
        main_ = std::make_unique<QWidget>();
        view_ = CountingView();
        platform_.mic_denied = false;
    }

    void cleanup() {
        // The dialogs were given the session, so they have to go before it does.
        main_.reset();  // takes the dialogs with it
        session_.reset();
        // No event loop runs at this point, so pending deleteLater() calls are carried out by
        // hand. Otherwise a dialog of this test could still be around in the next one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void error_dialog_shows_the_reason_and_three_buttons() {
        // Must come before init_audio_stream(), which tries to open the device and leaves the
        // failure reason in the session for the dialog to read.
        test::use_no_microphone(*dir_);
        session_->init_audio_stream();
        // QPointer turns null when the dialog is deleted, which lets the test wait for its end
        // without touching freed memory.
        QPointer<QDialog> d = show_error();
        QVERIFY(QTest::qWaitForWindowExposed(d));
        QCOMPARE(d->windowTitle(), QStringLiteral("Microphone Error"));
        QCOMPARE(d->width(), 400);
        QVERIFY(d->height() >= 280);
        QCOMPARE(d->minimumSize(), d->maximumSize());
        QCOMPARE(d->windowModality(), Qt::ApplicationModal);
        QVERIFY(d->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        // Centred on the screen: 200 is half of the fixed width of 400, while the height follows
        // the text and is read from the dialog.
        QCOMPARE(d->pos(),
                 QPoint(screen().width() / 2 - 200, screen().height() / 2 - d->height() / 2));
        QCOMPARE(label(d, "heading"), QStringLiteral("⚠️ Microphone Error"));
        QCOMPARE(label(d, "error_text"), QString::fromLatin1(audio::kNoMicrophoneError));
        QVERIFY(d->findChild<QLabel*>(QStringLiteral("error_text"))->width() <= 350);
        QCOMPARE(test::cut_or_overlapping_text(d), QStringList());
        QCOMPARE(view_.no_mic, 1);

        QPushButton* settings = button(d, "open_sound_settings");
        QPushButton* retry = button(d, "retry");
        QPushButton* close = button(d, "close");
        QVERIFY(settings && retry && close);
        QCOMPARE(settings->text(), QStringLiteral("Open Sound Settings"));
        QCOMPARE(retry->text(), QStringLiteral("Retry"));
        QCOMPARE(close->text(), QStringLiteral("Close"));
        QCOMPARE(settings->width(), 130);
        QCOMPARE(retry->width(), 100);
        QCOMPARE(close->width(), 80);
        QCOMPARE(retry->x() - (settings->x() + settings->width()), 10);
        QCOMPARE(close->x() - (retry->x() + retry->width()), 10);

        QTest::mouseClick(settings, Qt::LeftButton);
        QCOMPARE(platform_.sound_settings_opened.load(), 1);
        // Opening the sound settings leaves the dialog up, so the user can come back to it and
        // press Retry.
        QVERIFY(d->isVisible());

        QTest::mouseClick(close, Qt::LeftButton);
        QTRY_VERIFY(d.isNull());
        // Close only dismisses the dialog. The microphone is still missing, so the mark in the
        // view must stay.
        QCOMPARE(view_.cleared, 0);
    }

    void error_dialog_without_a_reason_says_unknown() {
        // init_audio_stream() was not called, so the session holds no reason and the dialog uses
        // its fallback text.
        QPointer<QDialog> d = show_error();
        QCOMPARE(label(d, "error_text"), QStringLiteral("Unknown audio error"));
    }

    void retry_after_the_microphone_appears_opens_it_and_clears_no_mic() {
        test::use_no_microphone(*dir_);
        session_->init_audio_stream();
        QPointer<QDialog> d = show_error();
        // The device appears while the dialog is open. Retry has to open the stream again to
        // notice it, and only that success clears the mark.
        test::use_test_microphone(*dir_, test::TestMicrophone());
        QTest::mouseClick(button(d, "retry"), Qt::LeftButton);
        QTRY_VERIFY(d.isNull());
        QVERIFY(session_->has_stream());
        QVERIFY(!session_->has_audio_error());
        QCOMPARE(view_.cleared, 1);
        QVERIFY(open_dialogs("audio_error_dialog").isEmpty());
    }

    void retry_that_fails_again_shows_the_new_reason_in_a_new_dialog() {
        test::use_no_microphone(*dir_);
        session_->init_audio_stream();
        QPointer<QDialog> d = show_error();
        // This device exists but still cannot be opened, so the second failure has a different
        // reason from the first. That tells a fresh reason apart from a repeated old one.
        test::use_test_microphone(*dir_, test::TestMicrophone().accepting("8000"));
        QTest::mouseClick(button(d, "retry"), Qt::LeftButton);
        QTRY_VERIFY(d.isNull());
        const auto open = open_dialogs("audio_error_dialog");
        QCOMPARE(open.size(), 1);
        QCOMPARE(label(open[0], "error_text"),
                 QString::fromLatin1(audio::kMicrophoneAccessErrorLinux));
        // All seven lines of the advice, none cut at the bottom.
        QVERIFY(QTest::qWaitForWindowExposed(open[0]));
        QCOMPARE(test::cut_or_overlapping_text(open[0]), QStringList());
        // One for the failure at the start and one for the failed retry.
        QCOMPARE(view_.no_mic, 2);
        QCOMPARE(view_.cleared, 0);
    }

    void without_a_sound_settings_program_the_button_is_left_out() {
        test::use_no_microphone(*dir_);
        session_->init_audio_stream();
        platform_.sound_settings_installed = false;
        QPointer<QDialog> d = show_error();
        // Restored straight after the dialog is built and before the first check, because a
        // failing QVERIFY leaves the function at once and init() would not put it back.
        platform_.sound_settings_installed = true;
        QVERIFY(QTest::qWaitForWindowExposed(d));
        // The button still exists as a child but is hidden, so the test asks for visibility and
        // not for null.
        QVERIFY(!button(d, "open_sound_settings")->isVisible());
        QVERIFY(button(d, "retry")->isVisible());
        QCOMPARE(test::cut_or_overlapping_text(d), QStringList());
        d->close();
    }

    void recording_without_a_microphone_opens_the_error_dialog() {
        test::use_no_microphone(*dir_);
        session_->init_audio_stream();
        // The session does not know the dialog; it only calls this function. The dialog is looked
        // for right after start_recording() with no wait, so the call has to happen inside it.
        session_->set_show_audio_error_dialog([this] { show_error(); });
        session_->start_recording();
        QVERIFY(!session_->is_recording());
        const auto open = open_dialogs("audio_error_dialog");
        QCOMPARE(open.size(), 1);
        QCOMPARE(label(open[0], "error_text"), QString::fromLatin1(audio::kNoMicrophoneError));
    }

    void permission_dialog_refuses_to_close_and_closes_itself_once_granted() {
        platform_.mic_denied = true;
        int granted = 0;
        int closed_app = 0;
        // The dialog reaches the system only through these four functions. The permission check
        // reads the fake platform's switch, so the test can grant access while the dialog is open.
        QPointer<QDialog> d = dialogs::show_mic_permission_dialog(
            main_.get(),
            {.check_mic_permission = [this] { return !platform_.microphone_access_denied(); },
             .on_granted = [&] { granted++; },
             .open_microphone_settings = [this] { platform_.open_microphone_settings(); },
             .close_app = [&] { closed_app++; }});
        QVERIFY(QTest::qWaitForWindowExposed(d));
        QCOMPARE(d->windowTitle(), QStringLiteral("Microphone Access Required"));
        QCOMPARE(d->size(), QSize(420, 260));
        QCOMPARE(d->minimumSize(), d->maximumSize());
        QCOMPARE(d->windowModality(), Qt::ApplicationModal);
        QVERIFY(d->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        // The width of 420 is halved to 210, but the vertical offset is 110 and not 130, so the
        // dialog sits 20 pixels below the centre.
        QCOMPARE(d->pos(), QPoint(screen().width() / 2 - 210, screen().height() / 2 - 110));
        QCOMPARE(label(d, "body"),
                 QStringLiteral("Tavaro needs access to your microphone to transcribe speech.\n"
                                "Please grant microphone access in Windows Settings."));
        QPushButton* open = button(d, "open_microphone_settings");
        QPushButton* close_app = button(d, "close_app");
        QCOMPARE(open->text(), QStringLiteral("Open Microphone Settings"));
        QCOMPARE(open->width(), 200);
        QVERIFY(open->isEnabled());
        QVERIFY(!close_app->isVisible());
        QTest::mouseClick(open, Qt::LeftButton);
        QCOMPARE(platform_.microphone_settings_opened.load(), 1);

        // The title-bar X (and Escape) turn it into its second text.
        const QString second = QStringLiteral(
            "Tavaro needs microphone access to work.\nYou can enable it any time in Windows "
            "Settings\n→ Privacy & Security → Microphone.");
        // close() returns false when the dialog refuses the close event. The first refusal changes
        // the text, disables the settings button and brings up Close App.
        QVERIFY(!d->close());
        QVERIFY(d->isVisible());
        QCOMPARE(label(d, "body"), second);
        QVERIFY(!open->isEnabled());
        QTRY_VERIFY(close_app->isVisible());
        QCOMPARE(close_app->text(), QStringLiteral("Close App"));
        QCOMPARE(close_app->width(), 200);
        QCOMPARE(close_app->y() - (open->y() + open->height()), 10);
        // In a QDialog, Escape goes through reject() and not through a close event, so this route
        // has to be refused separately.
        QTest::keyClick(d, Qt::Key_Escape);
        QVERIFY(!d->close());
        QVERIFY(d->isVisible());
        QCOMPARE(label(d, "body"), second);

        // The button only calls the function it was given. The test's version just counts, so the
        // dialog stays and can be observed further.
        QTest::mouseClick(close_app, Qt::LeftButton);
        QCOMPARE(closed_app, 1);

        // Still polling: granting the permission closes it within about 2 s.
        QTest::qWait(2'500);
        QCOMPARE(granted, 0);
        platform_.mic_denied = false;
        // Either outcome counts as closed, deleted or just hidden. The null test comes first
        // because d may vanish between two tries.
        QTRY_VERIFY_WITH_TIMEOUT(d.isNull() || !d->isVisible(), 5'000);
        QCOMPARE(granted, 1);
    }

    void app_start_without_a_microphone_shows_the_error_dialog_after_the_permission_check() {
        test::use_no_microphone(*dir_);
        // Has to be in place before the application object is built on the same directory.
        test::write_file(*dir_ / "settings.json", R"({"onboarding_completed": true})");
        platform_.mic_denied = true;
        TavaroApp app(AppConfig{}, DataPaths::in(dir_->path()), platform_);
        app.start();
        // The audio error is already known at this point, but its dialog is held back as long as
        // the permission dialog is open. Two modal dialogs at once would compete for the user.
        QVERIFY(app.has_audio_error());
        QTRY_COMPARE_WITH_TIMEOUT(open_dialogs("mic_permission_dialog").size(), 1, 5'000);
        QVERIFY(open_dialogs("audio_error_dialog").isEmpty());

        // Granted in the system: the permission dialog goes and the held-back
        // error dialog follows.
        platform_.mic_denied = false;
        QTRY_VERIFY_WITH_TIMEOUT(open_dialogs("mic_permission_dialog").isEmpty(), 5'000);
        QTRY_COMPARE_WITH_TIMEOUT(open_dialogs("audio_error_dialog").size(), 1, 5'000);
        QCOMPARE(label(open_dialogs("audio_error_dialog")[0], "error_text"),
                 QString::fromLatin1(audio::kNoMicrophoneError));

        // Every attempt to record opens it again.
        app.audio().start_recording();
        // The first error dialog is still open, so the new attempt makes two: this dialog is not
        // limited to one instance.
        QCOMPARE(open_dialogs("audio_error_dialog").size(), 2);
        QVERIFY(!app.audio().is_recording());
    }
};

// The QApplication is created before the test object and destroyed after it, as widgets cannot
// exist without one. The result of qExec() becomes the exit status, which is 0 only if no test
// failed.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    AudioDialogsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "audio_dialogs_test.moc"
