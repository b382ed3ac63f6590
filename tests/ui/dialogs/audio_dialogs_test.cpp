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
#include "ui/dialogs/audio_error_dialog.h"
#include "ui/dialogs/mic_permission_dialog.h"

using namespace tavaro;

namespace {

class CountingView final : public audio::RecordingView {
  public:
    void set_recording_look() override {}
    void set_thinking_look() override {}
    void show_no_mic() override { no_mic++; }
    void clear_no_mic() override { cleared++; }
    int no_mic = 0;
    int cleared = 0;
};

QList<QDialog*> _open_dialogs(const char* name) {
    QList<QDialog*> out;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* d = qobject_cast<QDialog*>(w);
            d != nullptr && d->isVisible() && d->objectName() == QLatin1String(name)) {
            out.append(d);
        }
    }
    return out;
}

QString _label(QDialog* d, const char* name) {
    auto* label = d->findChild<QLabel*>(QString::fromLatin1(name));
    return label != nullptr ? label->text() : QStringLiteral("<missing>");
}

QPushButton* _button(QDialog* d, const char* name) {
    return d->findChild<QPushButton*>(QString::fromLatin1(name));
}

QRect _screen() {
    return QGuiApplication::primaryScreen()->geometry();
}

}  // namespace

class AudioDialogsTest : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<test::TempDir> _dir;
    platform::FakePlatform _platform;
    std::unique_ptr<SettingsStore> _settings;
    std::unique_ptr<UiDispatcher> _dispatcher;
    std::unique_ptr<audio::AudioSession> _session;
    std::unique_ptr<QWidget> _main;
    CountingView _view;

    QDialog* _show_error() {
        return dialogs::show_audio_error_dialog(_main.get(), *_session, _platform, &_view);
    }

  private Q_SLOTS:
    void init() {
        _dir = std::make_unique<test::TempDir>();
        _settings = std::make_unique<SettingsStore>(*_dir / "settings.json", _platform.tokens);
        _settings->load_settings();
        _dispatcher = std::make_unique<UiDispatcher>();
        _session = std::make_unique<audio::AudioSession>(*_settings, *_dispatcher, _platform);
        _session->set_view(&_view);
        _main = std::make_unique<QWidget>();
        _view = CountingView();
        _platform.mic_denied = false;
    }

    void cleanup() {
        _main.reset();  // takes the dialogs with it
        _session.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void error_dialog_shows_the_reason_and_three_buttons() {
        test::use_no_microphone(*_dir);
        _session->init_audio_stream();
        QPointer<QDialog> d = _show_error();
        QVERIFY(QTest::qWaitForWindowExposed(d));
        QCOMPARE(d->windowTitle(), QStringLiteral("Microphone Error"));
        QCOMPARE(d->size(), QSize(400, 280));
        QCOMPARE(d->minimumSize(), d->maximumSize());
        QCOMPARE(d->windowModality(), Qt::ApplicationModal);
        QVERIFY(d->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QCOMPARE(d->pos(), QPoint(_screen().width() / 2 - 200, _screen().height() / 2 - 140));
        QCOMPARE(_label(d, "heading"), QStringLiteral("⚠️ Microphone Error"));
        QCOMPARE(_label(d, "error_text"), QString::fromLatin1(audio::NO_MICROPHONE_ERROR));
        QVERIFY(d->findChild<QLabel*>(QStringLiteral("error_text"))->width() <= 350);
        QCOMPARE(_view.no_mic, 1);

        QPushButton* settings = _button(d, "open_sound_settings");
        QPushButton* retry = _button(d, "retry");
        QPushButton* close = _button(d, "close");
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
        QCOMPARE(_platform.sound_settings_opened.load(), 1);
        QVERIFY(d->isVisible());

        QTest::mouseClick(close, Qt::LeftButton);
        QTRY_VERIFY(d.isNull());
        QCOMPARE(_view.cleared, 0);
    }

    void error_dialog_without_a_reason_says_unknown() {
        QPointer<QDialog> d = _show_error();
        QCOMPARE(_label(d, "error_text"), QStringLiteral("Unknown audio error"));
    }

    void retry_after_the_microphone_appears_opens_it_and_clears_no_mic() {
        test::use_no_microphone(*_dir);
        _session->init_audio_stream();
        QPointer<QDialog> d = _show_error();
        test::use_test_microphone(*_dir, test::TestMicrophone());
        QTest::mouseClick(_button(d, "retry"), Qt::LeftButton);
        QTRY_VERIFY(d.isNull());
        QVERIFY(_session->has_stream());
        QVERIFY(!_session->has_audio_error());
        QCOMPARE(_view.cleared, 1);
        QVERIFY(_open_dialogs("audio_error_dialog").isEmpty());
    }

    void retry_that_fails_again_shows_the_new_reason_in_a_new_dialog() {
        test::use_no_microphone(*_dir);
        _session->init_audio_stream();
        QPointer<QDialog> d = _show_error();
        test::use_test_microphone(*_dir, test::TestMicrophone().accepting("8000"));
        QTest::mouseClick(_button(d, "retry"), Qt::LeftButton);
        QTRY_VERIFY(d.isNull());
        const auto open = _open_dialogs("audio_error_dialog");
        QCOMPARE(open.size(), 1);
        QCOMPARE(_label(open[0], "error_text"),
                 QString::fromLatin1(audio::MICROPHONE_ACCESS_ERROR));
        QCOMPARE(_view.no_mic, 2);
        QCOMPARE(_view.cleared, 0);
    }

    void recording_without_a_microphone_opens_the_error_dialog() {
        test::use_no_microphone(*_dir);
        _session->init_audio_stream();
        _session->set_show_audio_error_dialog([this] { _show_error(); });
        _session->start_recording();
        QVERIFY(!_session->is_recording());
        const auto open = _open_dialogs("audio_error_dialog");
        QCOMPARE(open.size(), 1);
        QCOMPARE(_label(open[0], "error_text"), QString::fromLatin1(audio::NO_MICROPHONE_ERROR));
    }

    void permission_dialog_refuses_to_close_and_closes_itself_once_granted() {
        _platform.mic_denied = true;
        int granted = 0;
        int closed_app = 0;
        QPointer<QDialog> d = dialogs::_show_mic_permission_dialog(
            _main.get(),
            {.check_mic_permission = [this] { return !_platform.microphone_access_denied(); },
             .on_granted = [&] { granted++; },
             .open_microphone_settings = [this] { _platform.open_microphone_settings(); },
             .close_app = [&] { closed_app++; }});
        QVERIFY(QTest::qWaitForWindowExposed(d));
        QCOMPARE(d->windowTitle(), QStringLiteral("Microphone Access Required"));
        QCOMPARE(d->size(), QSize(420, 260));
        QCOMPARE(d->minimumSize(), d->maximumSize());
        QCOMPARE(d->windowModality(), Qt::ApplicationModal);
        QVERIFY(d->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QCOMPARE(d->pos(), QPoint(_screen().width() / 2 - 210, _screen().height() / 2 - 110));
        QCOMPARE(_label(d, "body"),
                 QStringLiteral("Tavaro needs access to your microphone to transcribe speech.\n"
                                "Please grant microphone access in Windows Settings."));
        QPushButton* open = _button(d, "open_microphone_settings");
        QPushButton* close_app = _button(d, "close_app");
        QCOMPARE(open->text(), QStringLiteral("Open Microphone Settings"));
        QCOMPARE(open->width(), 200);
        QVERIFY(open->isEnabled());
        QVERIFY(!close_app->isVisible());
        QTest::mouseClick(open, Qt::LeftButton);
        QCOMPARE(_platform.microphone_settings_opened.load(), 1);

        // The title-bar X (and Escape) turn it into its second text.
        const QString second = QStringLiteral(
            "Tavaro needs microphone access to work.\nYou can enable it any time in Windows "
            "Settings\n→ Privacy & Security → Microphone.");
        QVERIFY(!d->close());
        QVERIFY(d->isVisible());
        QCOMPARE(_label(d, "body"), second);
        QVERIFY(!open->isEnabled());
        QTRY_VERIFY(close_app->isVisible());
        QCOMPARE(close_app->text(), QStringLiteral("Close App"));
        QCOMPARE(close_app->width(), 200);
        QCOMPARE(close_app->y() - (open->y() + open->height()), 10);
        QTest::keyClick(d, Qt::Key_Escape);
        QVERIFY(!d->close());
        QVERIFY(d->isVisible());
        QCOMPARE(_label(d, "body"), second);

        QTest::mouseClick(close_app, Qt::LeftButton);
        QCOMPARE(closed_app, 1);

        // Still polling: granting the permission closes it within about 2 s.
        QTest::qWait(2'500);
        QCOMPARE(granted, 0);
        _platform.mic_denied = false;
        QTRY_VERIFY_WITH_TIMEOUT(d.isNull() || !d->isVisible(), 5'000);
        QCOMPARE(granted, 1);
    }

    void app_start_without_a_microphone_shows_the_error_dialog_after_the_permission_check() {
        test::use_no_microphone(*_dir);
        test::write_file(*_dir / "settings.json", R"({"onboarding_completed": true})");
        _platform.mic_denied = true;
        TavaroApp app(AppConfig{}, DataPaths::in(_dir->path()), _platform);
        app.start();
        QVERIFY(app.has_audio_error());
        QTRY_COMPARE_WITH_TIMEOUT(_open_dialogs("mic_permission_dialog").size(), 1, 5'000);
        QVERIFY(_open_dialogs("audio_error_dialog").isEmpty());

        // Granted in the system: the permission dialog goes and the held-back
        // error dialog follows.
        _platform.mic_denied = false;
        QTRY_VERIFY_WITH_TIMEOUT(_open_dialogs("mic_permission_dialog").isEmpty(), 5'000);
        QTRY_COMPARE_WITH_TIMEOUT(_open_dialogs("audio_error_dialog").size(), 1, 5'000);
        QCOMPARE(_label(_open_dialogs("audio_error_dialog")[0], "error_text"),
                 QString::fromLatin1(audio::NO_MICROPHONE_ERROR));

        // Every attempt to record opens it again.
        app.audio().start_recording();
        QCOMPARE(_open_dialogs("audio_error_dialog").size(), 2);
        QVERIFY(!app.audio().is_recording());
    }
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    AudioDialogsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "audio_dialogs_test.moc"
