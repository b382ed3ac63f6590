// The app asks the real companion server what it serves: out of the box
// that is no /stt service, so the pill passes over Translate, moves a stored
// Translate to the next mode and says why.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QtTest>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "app/tavaro_app.h"
#include "platform/fake/fake_platform.h"
#include "server/server_process.h"
#include "support/temp_dir.h"
#include "ui/pill/pill.h"

using namespace tavaro;

namespace {

// The app without the parts that need a desk: microphone, hotkey, wizard.
class QuietApp final : public TavaroApp {
  public:
    using TavaroApp::TavaroApp;
    void start_onboarding(bool, const std::string&) override {}
    void show_reauth_dialog() override {}
    void start_keepalive() override {}
    void check_for_update() override {}
    void start_hotkey_thread() override {}
    void stop_hotkey_thread() override {}
    void init_audio_stream() override {}
};

QString visible_notice() {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->objectName() == QStringLiteral("pill_notice") && top->isVisible()) {
            return qobject_cast<QLabel*>(top)->text();
        }
    }
    return {};
}

}  // namespace

class ModeCapabilitiesTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void the_pill_offers_only_what_the_default_server_serves() {
        test::TempDir dir;
        test::ServerProcess server({"--data", (dir / "server").string()});
        const DataPaths paths = DataPaths::in(dir / "app");
        std::filesystem::create_directories(paths.data_dir);
        test::write_file(
            paths.settings_path,
            nlohmann::json{{"mode_type", "translate"}, {"onboarding_completed", true}}.dump());
        AppConfig config;
        config.tavaro_server = server.url();
        platform::FakePlatform os;
        QuietApp app(config, paths, os);
        app.start();

        QTRY_VERIFY_WITH_TIMEOUT(!app.server_capabilities().translate, 10'000);
        QVERIFY(app.server_capabilities().transcribe);
        QVERIFY(!app.server_capabilities().polish);
        // The stored Translate could only fail after the user spoke.
        QCOMPARE(app.settings().get_string("mode_type"), std::string("transcribe"));
        QTRY_VERIFY(visible_notice().startsWith(QStringLiteral("Translate is not available")));
        QVERIFY(visible_notice().endsWith(QStringLiteral("Switched to Transcribe.")));

        auto* button = app.findChild<QPushButton*>(QStringLiteral("mode_type_btn"));
        QVERIFY(button != nullptr);
        QCOMPARE(button->text(), QStringLiteral("Transcribe"));
        // Its tooltip says why Translate is missing from the cycle.
        QVERIFY2(button->toolTip().startsWith(QStringLiteral("Translate is not available")),
                 qPrintable(button->toolTip()));
        // Transform comes next, then Translate is passed over.
        app.pill().cycle_mode_type();
        QCOMPARE(app.settings().get_string("mode_type"), std::string("clean"));
        app.pill().cycle_mode_type();
        QCOMPARE(app.settings().get_string("mode_type"), std::string("transcribe"));

        // A mode the server cannot serve, when it is shown, is greyed with
        // the reason as its tooltip.
        app.settings().set("mode_type", "translate");
        app.pill().refresh_mode_type_button();
        QVERIFY(button->toolTip().contains(QStringLiteral("/stt")));
        QVERIFY(button->styleSheet().contains(QStringLiteral("#3a3a3a")));
    }
};

QTEST_MAIN(ModeCapabilitiesTest)
#include "mode_capabilities_test.moc"
