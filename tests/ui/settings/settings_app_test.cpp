// The settings window as the application opens it: from the pill's Settings
// button on a real application object with the fake platform.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QtTest>
#include <memory>
#include <string>
#include <vector>

#include "app/tavaro_app.h"
#include "core/diagnostic_log.h"
#include "core/settings.h"
#include "hotkey/binding_capture.h"
#include "platform/fake/fake_platform.h"
#include "support/event_loop.h"
#include "support/temp_dir.h"
#include "textfix/corrections_store.h"
#include "ui/settings/settings_window.h"

using namespace tavaro;

namespace {

// Stands in for the application and notes each request for the wizard instead of passing it to the
// base class, so no wizard opens during these tests.
class OnboardingRecordingApp final : public TavaroApp {
  public:
    using TavaroApp::TavaroApp;

    // An entry is the forced flag, a comma and the source: (true, "settings") gives
    // "forced,settings", and (false, "settings") gives ",settings".
    void start_onboarding(bool forced, const std::string& source) override {
        onboarding.push_back(std::string(forced ? "forced," : ",") + source);
    }

    std::vector<std::string> onboarding;
};

}  // namespace

class SettingsAppTest : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<test::TempDir> dir_;
    // Declared before app_, which is given it, and so destroyed after it. The same platform serves
    // all the tests.
    platform::FakePlatform platform_;
    std::unique_ptr<OnboardingRecordingApp> app_;

    // Ends the whole run when the button is missing, so callers can click the result without a
    // check. A QVERIFY in a helper could only leave the helper, not the test.
    QPushButton* settings_button() {
        auto* b = app_->findChild<QPushButton*>(QStringLiteral("settings_btn"));
        if (b == nullptr) {
            qFatal("the pill has no settings_btn");
        }
        return b;
    }

    // Looks up the current window on each call, so it is fatal once that window has closed.
    QPushButton* in_window(const char* name) {
        QWidget* w = app_->settings_window();
        auto* b = w == nullptr ? nullptr : w->findChild<QPushButton*>(QLatin1String(name));
        if (b == nullptr) {
            qFatal("no %s in an open settings window", name);
        }
        return b;
    }

    // Delivers pending deferred deletions first. A window released with deleteLater would
    // otherwise still be found among the children and be counted.
    int live_windows() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return static_cast<int>(app_->findChildren<settings_ui::SettingsWindow*>().size());
    }

  private Q_SLOTS:
    void init() {
        dir_ = std::make_unique<test::TempDir>();
        app_ = std::make_unique<OnboardingRecordingApp>(AppConfig{}, DataPaths::in(dir_->path()),
                                                        platform_);
    }
    // Destroys the application while its folder still exists, since the next init replaces dir_
    // before app_.
    void cleanup() { app_.reset(); }

    void a_failed_save_is_logged_and_shown_on_the_pill() {
        set_log_file(dir_->path() / "streaming.log");
        // A folder under the temporary name makes every save fail, for root too.
        std::filesystem::create_directory(dir_->path() / "settings.json.tmp");
        app_->settings().set(settings::kChimeEnabled, false);
        // The caller gets the exception, and the value set before it stays in memory although it
        // was not written.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, app_->settings().save_settings());
        QCOMPARE(app_->settings().get(settings::kChimeEnabled), false);
        auto* status = app_->findChild<QLabel*>(QStringLiteral("status_indicator"));
        QVERIFY(status != nullptr);
        // The label may change only once the event loop has run.
        QVERIFY(test::pump_until([&] { return status->text() == QStringLiteral("Not saved"); }));
        QVERIFY(test::read_file(dir_->path() / "streaming.log").find("Settings not saved: ") !=
                std::string::npos);

        std::filesystem::create_directory(dir_->path() / "corrections.json");
        // True here does not mean the correction is on disk: the folder in the file's place makes
        // the write fail. The log can be read only after the store is idle.
        QVERIFY(app_->corrections().save_user_correction("swiggi", "Swiggy"));
        app_->corrections().wait_until_idle();
        QVERIFY(test::read_file(dir_->path() / "streaming.log").find("Correction not saved: ") !=
                std::string::npos);
    }

    void pill_button_opens_one_window_that_the_wizard_can_find() {
        QCOMPARE(app_->settings_window(), nullptr);
        settings_button()->click();
        QWidget* w = app_->settings_window();
        QVERIFY(w != nullptr);
        QCOMPARE(w->windowTitle(), QStringLiteral("Tavaro Settings"));
        // Being a child of the application is also what lets live_windows find it.
        QCOMPARE(w->parentWidget(), app_.get());

        settings_button()->click();
        QCOMPARE(app_->settings_window(), w);
        // The same pointer alone would not reveal a second window left open beside the first, so
        // the count is checked too.
        QCOMPARE(live_windows(), 1);

        in_window("settings_rerun")->click();
        QCOMPARE(app_->onboarding, std::vector<std::string>{"forced,settings"});
        QCOMPARE(app_->settings_window(), w);
    }

    void change_closes_the_window_and_starts_a_capture() {
        settings_button()->click();
        in_window("settings_change")->click();
        // The accessor must be null right after the click, before live_windows has delivered any
        // deferred deletion.
        QCOMPARE(app_->settings_window(), nullptr);
        QCOMPARE(live_windows(), 0);
        QVERIFY(app_->binding().bind_mode.load());
        // The settings window does not come back by itself.
        test::pump_for(std::chrono::milliseconds(300));
        QCOMPARE(app_->settings_window(), nullptr);
    }

    void sign_out_opens_the_wizard_from_the_start() {
        app_->settings().set("user_email", "asha@example.com");
        // With onboarding marked as done, the wizard that follows has to come from signing out.
        app_->settings().set("onboarding_completed", true);
        settings_button()->click();
        in_window("settings_signout")->click();
        QCOMPARE(app_->settings_window(), nullptr);
        QCOMPARE(app_->settings().get_string("user_email", "?"), std::string());
        // The request may arrive only after the event loop runs, so wait for the first entry. Its
        // source is "startup", unlike the "settings" of the rerun button.
        QVERIFY(test::pump_until([this] { return !app_->onboarding.empty(); }));
        QCOMPARE(app_->onboarding, std::vector<std::string>{"forced,startup"});
    }
};

QTEST_MAIN(SettingsAppTest)
#include "settings_app_test.moc"
