// The settings window as the application opens it: from the pill's Settings
// button on a real application object with the fake platform.
#include <QApplication>
#include <QPushButton>
#include <QtTest>
#include <memory>
#include <string>
#include <vector>

#include "app/tavaro_app.h"
#include "hotkey/binding_capture.h"
#include "platform/fake/fake_platform.h"
#include "support/event_loop.h"
#include "support/temp_dir.h"
#include "ui/settings/settings_window.h"

using namespace tavaro;

namespace {

class OnboardingRecordingApp final : public TavaroApp {
  public:
    using TavaroApp::TavaroApp;

    void start_onboarding(bool forced, const std::string& source) override {
        onboarding.push_back(std::string(forced ? "forced," : ",") + source);
    }

    std::vector<std::string> onboarding;
};

}  // namespace

class SettingsAppTest : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<test::TempDir> _dir;
    platform::FakePlatform _platform;
    std::unique_ptr<OnboardingRecordingApp> _app;

    QPushButton* _settings_button() {
        auto* b = _app->findChild<QPushButton*>(QStringLiteral("settings_btn"));
        if (b == nullptr) {
            qFatal("the pill has no settings_btn");
        }
        return b;
    }

    QPushButton* _in_window(const char* name) {
        QWidget* w = _app->settings_window();
        auto* b = w == nullptr ? nullptr : w->findChild<QPushButton*>(QLatin1String(name));
        if (b == nullptr) {
            qFatal("no %s in an open settings window", name);
        }
        return b;
    }

    int _live_windows() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return static_cast<int>(_app->findChildren<settings_ui::SettingsWindow*>().size());
    }

  private Q_SLOTS:
    void init() {
        _dir = std::make_unique<test::TempDir>();
        _app = std::make_unique<OnboardingRecordingApp>(AppConfig{}, DataPaths::in(_dir->path()),
                                                        _platform);
    }
    void cleanup() { _app.reset(); }

    void pill_button_opens_one_window_that_the_wizard_can_find() {
        QCOMPARE(_app->settings_window(), nullptr);
        _settings_button()->click();
        QWidget* w = _app->settings_window();
        QVERIFY(w != nullptr);
        QCOMPARE(w->windowTitle(), QStringLiteral("Tavaro Settings"));
        QCOMPARE(w->parentWidget(), _app.get());

        _settings_button()->click();
        QCOMPARE(_app->settings_window(), w);
        QCOMPARE(_live_windows(), 1);

        _in_window("settings_rerun")->click();
        QCOMPARE(_app->onboarding, std::vector<std::string>{"forced,settings"});
        QCOMPARE(_app->settings_window(), w);
    }

    void change_closes_the_window_and_starts_a_capture() {
        _settings_button()->click();
        _in_window("settings_change")->click();
        QCOMPARE(_app->settings_window(), nullptr);
        QCOMPARE(_live_windows(), 0);
        QVERIFY(_app->binding().bind_mode.load());
        // The settings window does not come back by itself.
        test::pump_for(std::chrono::milliseconds(300));
        QCOMPARE(_app->settings_window(), nullptr);
    }

    void sign_out_opens_the_wizard_from_the_start() {
        _app->settings().set("user_email", "asha@example.com");
        _app->settings().set("onboarding_completed", true);
        _settings_button()->click();
        _in_window("settings_signout")->click();
        QCOMPARE(_app->settings_window(), nullptr);
        QCOMPARE(_app->settings().get_string("user_email", "?"), std::string());
        QVERIFY(test::pump_until([this] { return !_app->onboarding.empty(); }));
        QCOMPARE(_app->onboarding, std::vector<std::string>{"forced,startup"});
    }
};

QTEST_MAIN(SettingsAppTest)
#include "settings_app_test.moc"
