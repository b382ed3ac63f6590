/*
 * Drives a real app object through its windows on a fake platform, with a local HTTP server for
 * the account service and a test microphone. The constructor prepares the server answers, the
 * device and the paths; run() then builds the app and goes through the wizard, the settings window
 * and the dialogs in that order. A stage opens a look, lets the event loop settle, calls the
 * visitor while the window is still up, and then clears the window away. Stages share the one app,
 * so a setting changed by an earlier stage is seen by the later ones unless it is put back.
 */
#pragma once

// Opens every window of the app in each of its looks, one after another,
// and hands each to a visitor: the text-fit test checks them, the
// screenshot driver photographs them. Linux only: the microphone error
// comes from the ALSA test device.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/tavaro_app.h"
#include "audio/audio_session.h"
#include "audio/test_microphone.h"
#include "core/settings_store.h"
#include "hotkey/binding_capture.h"
#include "platform/fake/fake_platform.h"
#include "support/temp_dir.h"
#include "support/test_http_server.h"
#include "ui/dialogs/account_dialogs.h"
#include "ui/dialogs/audio_error_dialog.h"
#include "ui/dialogs/mic_permission_dialog.h"
#include "ui/onboarding/onboarding_wizard.h"
#include "ui/pill/pill_notice.h"

namespace tavaro::test {

// The app without its hotkey thread, keep-alive and update check.
class TourApp final : public TavaroApp {
  public:
    using TavaroApp::TavaroApp;
    // Does nothing, as do the overrides below. start_onboarding is among them because wizard()
    // starts the onboarding itself and must be the one to choose the step shown.
    void start_hotkey_thread() override {}
    void stop_hotkey_thread() override {}
    void start_keepalive() override {}
    void check_for_update() override {}
    void start_onboarding(bool, const std::string&) override {}
};

// Called with a look's name and the window that shows it.
using TourVisit = std::function<void(const QString& name, QWidget* window)>;

class WindowTour {
  public:
    // All of this has to be in place before run() builds the app, which is given the configuration
    // and paths filled in here.
    WindowTour() {
        // A service message long enough to need two lines.
        server_.answer(
            "/auth/v1/token?grant_type=password",
            {400,
             R"({"msg": "Invalid login credentials. Check the e-mail address and the password, then try again."})"});
        server_.answer("/capabilities", {404, "{}"});
        // The audio session tries 16000, 44100, 48000 and 22050 Hz. A device that takes 8000 alone
        // refuses them all, which is what brings up the microphone error in dialogs().
        use_test_microphone(dir_, TestMicrophone().accepting("8000"));
        paths_ = DataPaths::in(dir_ / "appdata" / "Tavaro");
        std::filesystem::create_directories(paths_.audio_debug_dir);
        // Both addresses lead to the same local server, so the canned answers above serve the
        // sign-in as well as the capabilities request.
        config_.tavaro_server = server_.url();
        config_.auth_url = server_.url();
    }

    // The app is a local of this call, so a visitor has to be done with a window when it returns
    // and must not keep the pointer.
    void run(const TourVisit& visit) {
        TourApp app(config_, paths_, os_);
        app.show();
        app.start();
        wizard(app, visit);
        settings_window(app, visit);
        dialogs(app, visit);
    }

  private:
    // Handles what is already queued, then keeps the event loop turning for 120 ms, so layout,
    // painting and short timers are done before a visitor measures or grabs the window.
    static void settle() {
        QApplication::processEvents();
        QTest::qWait(120);
    }

    // Sets the step number directly and renders it, so a step is reached without meeting the
    // conditions of the one before. Names count from 1: a sign_in step at index 1 becomes
    // "wizard_2_sign_in". The text-fit test picks out wizard windows by that prefix.
    static void wizard(TourApp& app, const TourVisit& visit) {
        auto& w = app.onboarding();
        w.set_welcome_notice(
            "Your settings could not be read and were reset; the old file is "
            "settings.json.corrupt");
        w.start(true, "startup");
        for (std::size_t i = 0; i < w.steps.size(); ++i) {
            w.step = static_cast<int>(i);
            w.render_step();
            settle();
            const QString name =
                QStringLiteral("wizard_%1_%2").arg(i + 1).arg(QString::fromStdString(w.steps[i]));
            // This step has looks of its own, which walkthrough() visits under longer names, so
            // the plain visit below is skipped.
            if (w.steps[i] == "pill_walkthrough") {
                walkthrough(w, name, visit);
                continue;
            }
            visit(name, w.window);
            if (w.steps[i] == "sign_in") {
                // Filled in so that sign_in() has something to send. The server answers 400 with
                // the long message, and the error look is visited once no request is running.
                w.window->findChild<QLineEdit*>(QStringLiteral("onboarding_email"))
                    ->setText(QStringLiteral("me@example.com"));
                w.window->findChild<QLineEdit*>(QStringLiteral("onboarding_password"))
                    ->setText(QStringLiteral("secret"));
                w.sign_in();
                QTRY_VERIFY_WITH_TIMEOUT(w.auth_requests_running() == 0, 10'000);
                settle();
                visit(name + QStringLiteral("_error"), w.window);
            }
        }
        w.close(false);
        settle();
    }

    // Visits five looks: sub-steps 1 to 3, each left through its skip button, then the fourth
    // before and after its simulated run. The button is looked up again on each pass, so no
    // pointer is held across a change of sub-step.
    static void walkthrough(onboarding::OnboardingWizard& w, const QString& name,
                            const TourVisit& visit) {
        for (int sub = 0; sub < 3; ++sub) {
            visit(name + QStringLiteral("_%1").arg(sub + 1), w.window);
            if (auto* skip = w.window->findChild<QPushButton*>(QStringLiteral("wt_skip"))) {
                skip->click();
            }
            settle();
        }
        visit(name + QStringLiteral("_4"), w.window);
        if (auto* simulate = w.window->findChild<QPushButton*>(QStringLiteral("wt_simulate"))) {
            simulate->click();
        }
        // The simulated run ends on its own time, so the finished look waits for substep_done(),
        // for up to 20 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(w.walkthrough().substep_done(), 20'000);
        settle();
        visit(name + QStringLiteral("_4_done"), w.window);
    }

    static void settings_window(TourApp& app, const TourVisit& visit) {
        // Signed in, with two languages ticked: the account line and the
        // languages' summary at their longest.
        const std::string email = app.settings().get(settings::kUserEmail);
        app.settings().set(settings::kUserEmail, std::string("priya.sharma@example.com"));
        app.settings().set(settings::kLanguages, std::vector<std::string>{"hi", "en"});
        app.open_settings_window();
        settle();
        visit(QStringLiteral("settings_window"), app.settings_window());
        app.settings_window()->close();
        settle();
        // The address goes back to what it was before dialogs() runs; the languages stay as set
        // here.
        app.settings().set(settings::kUserEmail, email);
    }

    void dialogs(TourApp& app, const TourVisit& visit) {
        // A lapsed session says "Session expired".
        app.settings().set("refresh_token", "ref-0");
        app.show_reauth_dialog();
        settle();
        // show_reauth_dialog() hands back no window here, so it is found by object name. A null
        // result still goes to the visitor, which reports the look as missing.
        QWidget* reauth = top_level("reauth_dialog");
        visit(QStringLiteral("dialog_reauth"), reauth);
        if (reauth != nullptr) {
            reauth->findChild<QPushButton*>(QStringLiteral("signin_button"))->click();
            settle();
            visit(QStringLiteral("dialog_reauth_error"), reauth);
            reauth->close();
        }

        // The callback answers true without doing anything. This object lives until dialogs()
        // returns, longer than the update dialog it shows.
        dialogs::AccountDialogs account_dialogs(&app, app.account(), server_.url(),
                                                [](const std::string&) { return true; });
        account_dialogs.show_update_dialog(nlohmann::json{
            {"version", "2.3"},
            {"release_notes",
             {"Clearer messages when signing in fails", "Windows that fit their text",
              "The server says which modes it can serve"}}});
        settle();
        QWidget* update = top_level("update_dialog");
        visit(QStringLiteral("dialog_update"), update);
        if (update != nullptr) {
            // The release notes are reached through the update dialog's own button, so they are
            // visited while that dialog is open and closed before it.
            update->findChild<QPushButton*>(QStringLiteral("details_button"))->click();
            settle();
            QWidget* notes = top_level("release_notes_dialog");
            visit(QStringLiteral("dialog_release_notes"), notes);
            if (notes != nullptr) {
                notes->close();
            }
            update->close();
        }

        // Drops the error left from the app's start and opens the device again. No rate is
        // accepted, so the dialog has a fresh error to show.
        app.audio().clear_audio_error();
        app.audio().init_audio_stream();
        QDialog* audio =
            dialogs::show_audio_error_dialog(&app, app.audio(), app.os(), app.audio().view());
        settle();
        visit(QStringLiteral("dialog_microphone_error"), audio);
        audio->close();

        // The permission check keeps answering no, so the dialog has no grant to react to, and the
        // other callbacks are empty.
        QDialog* permission =
            dialogs::show_mic_permission_dialog(&app, {.check_mic_permission = [] { return false; },
                                                       .on_granted = [] {},
                                                       .open_microphone_settings = [] {},
                                                       .close_app = [] {}});
        settle();
        visit(QStringLiteral("dialog_microphone_permission"), permission);
        // Takes effect when the event loop next runs, in the settle() after the notice is shown.
        permission->deleteLater();

        QLabel* notice =
            pill::show_pill_notice(app, QString::fromLatin1(hotkey::kCaptureTimedOutNotice));
        settle();
        visit(QStringLiteral("pill_notice"), notice);
        notice->close();
        settle();
    }

    // Hidden windows are in Qt's list too, so a closed dialog that is not yet deleted is passed
    // over by the visibility check. Returns null when no visible window has the name.
    static QWidget* top_level(const char* name) {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == QLatin1String(name) && w->isVisible()) {
                return w;
            }
        }
        return nullptr;
    }

    // Declared first and so destroyed last: the directory outlives the server and the platform.
    TempDir dir_;
    TestHttpServer server_;
    platform::FakePlatform os_;
    AppConfig config_;
    DataPaths paths_;
};

}  // namespace tavaro::test
