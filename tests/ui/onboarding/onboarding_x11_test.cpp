// The wizard's test box on the real X server, where the clipboard belongs to
// whichever client set it last.
#include <QApplication>
#include <QClipboard>
#include <QPlainTextEdit>
#include <QtTest>
#include <memory>

#include "account/account.h"
#include "core/diagnostic_log.h"
#include "core/settings_store.h"
#include "core/ui_dispatcher.h"
#include "platform/fake/fake_platform.h"
#include "support/temp_dir.h"
#include "ui/onboarding/onboarding_wizard.h"

using namespace tavaro;

// Opens the onboarding wizard directly at the step that holds the test box and sends Ctrl+V to
// that box twice, first with the clipboard cleared and then with mixed Latin and Devanagari text
// on it. It needs a real window on a running X server, so the checks begin once the window is
// exposed.
class OnboardingX11Test : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void pasting_into_the_test_box_with_an_empty_clipboard_is_harmless() {
        test::TempDir dir;
        set_log_file(dir / "streaming.log");
        platform::FakeTokenProtector tokens;
        SettingsStore settings(dir / "settings.json", tokens);
        UiDispatcher dispatcher;
        // The wizard's hooks are given the account, dispatcher and settings, so these are declared
        // first and destroyed after the wizard.
        account::Account account(account::AccountConfig{"http://127.0.0.1:1", "k", ""}, settings,
                                 dispatcher, [] {});
        onboarding::OnboardingWizard wizard(onboarding::WizardHooks{
            .settings = settings,
            .dispatcher = dispatcher,
            .account = account,
            .hotkey_display = [] { return std::string("F9"); },
        });
        wizard.start(true);
        // Sets the step by hand and redraws, so none of the earlier steps has to be completed.
        wizard.step = 5;
        wizard.render_step();
        auto* box =
            wizard.window->findChild<QPlainTextEdit*>(QStringLiteral("onboarding_test_box"));
        QVERIFY(box != nullptr);
        QVERIFY(QTest::qWaitForWindowExposed(wizard.window.data()));

        // Nobody owns the clipboard once our own content is cleared.
        QGuiApplication::clipboard()->clear();
        box->setFocus();
        // With nothing to paste, the box must stay empty and the key press must return normally.
        QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(box->toPlainText(), QString());

        // Dictation's paste: our text on the clipboard, then Ctrl+V.
        QGuiApplication::clipboard()->setText(
            QStringLiteral("Namaste, \u0928\u092e\u0938\u094d\u0924\u0947"));
        QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(box->toPlainText(),
                 QStringLiteral("Namaste, \u0928\u092e\u0938\u094d\u0924\u0947"));
        // The log path outlives this function, so it is moved off streaming.log before dir is
        // destroyed.
        set_log_file(dir / "gone" / "streaming.log");
    }
};

QTEST_MAIN(OnboardingX11Test)
#include "onboarding_x11_test.moc"
