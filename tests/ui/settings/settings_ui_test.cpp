// The settings window under the offscreen platform, with real stores in a
// fresh data directory and the application's other windows as recorders.
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QtTest>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "account/account.h"
#include "core/settings_store.h"
#include "core/ui_dispatcher.h"
#include "platform/fake/fake_platform.h"
#include "support/event_loop.h"
#include "support/temp_dir.h"
#include "support/widget_lookup.h"
#include "textfix/corrections_store.h"
#include "ui/settings/settings_ui.h"
#include "ui/settings/settings_window.h"

using namespace tavaro;
using settings_ui::SettingsWindow;

class SettingsUiTest : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<test::TempDir> _dir;
    platform::FakeTokenProtector _tokens;
    std::unique_ptr<SettingsStore> _settings;
    std::unique_ptr<UiDispatcher> _dispatcher;
    std::unique_ptr<account::Account> _account;
    std::unique_ptr<textfix::CorrectionsStore> _corrections;
    std::unique_ptr<QWidget> _owner;
    std::unique_ptr<settings_ui::SettingsUi> _ui;

    std::vector<std::string> _opened_urls;
    std::vector<std::string> _console;
    std::vector<std::string> _onboarding;  // "forced,source"
    QElapsedTimer _since_signout;
    qint64 _onboarding_at_ms = -1;
    int _change_calls = 0;
    int _rerun_calls = 0;

    std::filesystem::path _corrections_path() const { return *_dir / "corrections.json"; }

    // A fresh application around the settings file as it is now on disk.
    void _start() {
        _settings = std::make_unique<SettingsStore>(*_dir / "settings.json", _tokens);
        _settings->load_settings();
        _dispatcher = std::make_unique<UiDispatcher>();
        _account = std::make_unique<account::Account>(
            account::AccountConfig{"http://127.0.0.1:9", "anon", "http://127.0.0.1:9"}, *_settings,
            *_dispatcher, [] {});
        _corrections = std::make_unique<textfix::CorrectionsStore>(_corrections_path());
        _owner = std::make_unique<QWidget>();
        _ui = std::make_unique<settings_ui::SettingsUi>(settings_ui::SettingsHooks{
            .settings = *_settings,
            .corrections = *_corrections,
            .account = *_account,
            .start_binding_from_settings = [this] { ++_change_calls; },
            .start_onboarding =
                [this](bool forced, const std::string& source) {
                    _onboarding_at_ms = _since_signout.elapsed();
                    _onboarding.push_back(std::string(forced ? "forced," : ",") + source);
                },
            .start_onboarding_from_settings = [this] { ++_rerun_calls; },
            .website_url = "https://tavaro.example",
            .platform = "windows",
            .owner = _owner.get(),
            .open_url =
                [this](const std::string& url) {
                    _opened_urls.push_back(url);
                    return true;
                },
            .debug_console = [this](std::string_view line) { _console.emplace_back(line); },
        });
    }

    SettingsWindow* _open() {
        _ui->open_settings_window();
        return _ui->window();
    }

    template <typename T>
    T* _get(const char* name) {
        T* found = test::named<T>(_ui->window(), name);
        if (found == nullptr) {
            qFatal("no widget %s in an open settings window", name);
        }
        return found;
    }

    QString _count() { return _get<QLabel>("settings_count")->text(); }

    void _add(const QString& wrong, const QString& correct) {
        _get<QLineEdit>("settings_wrong")->setText(wrong);
        _get<QLineEdit>("settings_correct")->setText(correct);
        _get<QPushButton>("settings_add")->click();
    }

    nlohmann::json _corrections_file() const {
        return nlohmann::json::parse(test::read_file(_corrections_path()));
    }

    // The windows still alive below the owner (a closed one goes at the next
    // deferred delete).
    int _live_windows() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return static_cast<int>(_owner->findChildren<SettingsWindow*>().size());
    }

  private Q_SLOTS:
    void init() {
        _dir = std::make_unique<test::TempDir>();
        _opened_urls.clear();
        _console.clear();
        _onboarding.clear();
        _onboarding_at_ms = -1;
        _change_calls = 0;
        _rerun_calls = 0;
        _start();
    }
    void cleanup() {
        _ui.reset();
        _owner.reset();
    }

    void opens_one_fixed_window_centred_on_the_screen() {
        SettingsWindow* w = _open();
        QVERIFY(w != nullptr);
        QCOMPARE(w->windowTitle(), QStringLiteral("Tavaro Settings"));
        QVERIFY(w->isWindow());
        QCOMPARE(w->parentWidget(), _owner.get());
        QVERIFY(w->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QCOMPARE(w->minimumSize(), QSize(450, 550));
        QCOMPARE(w->maximumSize(), QSize(450, 550));
        const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
        QCOMPARE(w->pos(), QPoint(screen.width() / 2 - 225, screen.height() / 2 - 275));
        QVERIFY(w->isVisible());

        // A second request raises the same window.
        QCOMPARE(_open(), w);
        QCOMPARE(_live_windows(), 1);

        // Closed with its window button, it is gone at once; the next request
        // builds a new one.
        w->close();
        QCOMPARE(_ui->window(), nullptr);
        QCOMPARE(_live_windows(), 0);
        QVERIFY(_open() != nullptr);
        QCOMPARE(_live_windows(), 1);
    }

    void add_needs_both_entries_data() {
        QTest::addColumn<QString>("wrong");
        QTest::addColumn<QString>("correct");
        QTest::newRow("second empty") << "swiggi"
                                      << "";
        QTest::newRow("second blank") << "swiggi"
                                      << "   ";
        QTest::newRow("first blank") << " \t"
                                     << "Swiggy";
    }
    void add_needs_both_entries() {
        QFETCH(QString, wrong);
        QFETCH(QString, correct);
        _open();
        _add(wrong, correct);
        QVERIFY(!std::filesystem::exists(_corrections_path()));
        QCOMPARE(_get<QLineEdit>("settings_wrong")->text(), wrong);
        QCOMPARE(_get<QLineEdit>("settings_correct")->text(), correct);
        QCOMPARE(_count(), QStringLiteral("0 user corrections saved"));
    }

    void add_saves_replaces_and_counts() {
        _open();
        QCOMPARE(_count(), QStringLiteral("0 user corrections saved"));
        _add(QStringLiteral(" Swiggi "), QStringLiteral("Swiggy"));
        QCOMPARE(_corrections_file(), nlohmann::json({{"swiggi", "Swiggy"}}));
        QCOMPARE(_count(), QStringLiteral("1 user correction saved"));
        QCOMPARE(_get<QLineEdit>("settings_wrong")->text(), QString());
        QCOMPARE(_get<QLineEdit>("settings_correct")->text(), QString());
        QCOMPARE(_corrections->_apply_corrections("order on swiggi"), "order on Swiggy");

        // The same wrong form, in any case, replaces the value; the next
        // dictation uses it at once.
        _add(QStringLiteral("SWIGGI"), QStringLiteral("Swiggy Instamart"));
        QCOMPARE(_corrections_file(), nlohmann::json({{"swiggi", "Swiggy Instamart"}}));
        QCOMPARE(_count(), QStringLiteral("1 user correction saved"));
        QCOMPARE(_corrections->_apply_corrections("order on swiggi"), "order on Swiggy Instamart");

        _add(QStringLiteral("paytem"), QStringLiteral("Paytm"));
        QCOMPARE(_count(), QStringLiteral("2 user corrections saved"));
    }

    void add_counts_whatever_the_save_did() {
        // The save fails (the file is a folder): no message, entries emptied,
        // the count read again and unchanged.
        std::filesystem::create_directories(_corrections_path() / "x");
        _open();
        _add(QStringLiteral("swiggi"), QStringLiteral("Swiggy"));
        QCOMPARE(_get<QLineEdit>("settings_wrong")->text(), QString());
        QCOMPARE(_count(), QStringLiteral("0 user corrections saved"));
    }

    void count_reads_the_file_at_opening_data() {
        QTest::addColumn<QString>("file");  // null: no file
        QTest::addColumn<QString>("count");
        QTest::newRow("missing") << QString() << "0 user corrections saved";
        QTest::newRow("empty object") << "{}"
                                      << "0 user corrections saved";
        QTest::newRow("one") << R"({"a": "b"})"
                             << "1 user correction saved";
        QTest::newRow("two, one not text") << R"({"a": "b", "c": 3})"
                                           << "2 user corrections saved";
        QTest::newRow("unparsable") << R"({"a": )"
                                    << "0 user corrections saved";
        QTest::newRow("an array") << R"(["a", "b"])"
                                  << "0 user corrections saved";
    }
    void count_reads_the_file_at_opening() {
        QFETCH(QString, file);
        QFETCH(QString, count);
        if (!file.isNull()) {
            test::write_file(_corrections_path(), file.toStdString());
        }
        _open();
        QCOMPARE(_count(), count);
    }

    void clear_all_deletes_the_file_and_keeps_the_built_ins() {
        _open();
        _get<QPushButton>("settings_clear")->click();  // no file yet
        QCOMPARE(_count(), QStringLiteral("0 user corrections saved"));
        QVERIFY(_console.empty());

        _add(QStringLiteral("swiggi"), QStringLiteral("Swiggy"));
        QCOMPARE(_corrections->_apply_corrections("swiggi and zomato"), "Swiggy and Zomato");
        _get<QPushButton>("settings_clear")->click();
        QVERIFY(!std::filesystem::exists(_corrections_path()));
        QCOMPARE(_count(), QStringLiteral("0 user corrections saved"));
        QCOMPARE(_corrections->_apply_corrections("swiggi and zomato"), "swiggi and Zomato");
        QVERIFY(_console.empty());
    }

    void clear_all_that_cannot_delete_keeps_the_count_and_the_cache() {
        _open();
        _add(QStringLiteral("swiggi"), QStringLiteral("Swiggy"));
        const auto cached = _corrections->table();
        // A folder with something in it cannot be removed as a file, not even
        // by root.
        std::filesystem::remove(_corrections_path());
        std::filesystem::create_directories(_corrections_path() / "x");

        _get<QPushButton>("settings_clear")->click();
        QCOMPARE(_console.size(), std::size_t(1));
        QVERIFY2(_console[0].starts_with("Clear corrections error: ") &&
                     _console[0].size() > std::string_view("Clear corrections error: ").size(),
                 _console[0].c_str());
        QCOMPARE(_count(), QStringLiteral("1 user correction saved"));
        QCOMPARE(_corrections->table(), cached);
    }

    void account_row_data() {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("colour");
        QTest::newRow("signed in") << "asha@example.com"
                                   << "Signed in as asha@example.com"
                                   << "#e6edf3";
        QTest::newRow("signed out") << ""
                                    << "Not signed in"
                                    << "#8b949e";
    }
    void account_row() {
        QFETCH(QString, email);
        QFETCH(QString, text);
        QFETCH(QString, colour);
        _settings->set("user_email", email.toStdString());
        _open();
        auto* label = _get<QLabel>("settings_account");
        QCOMPARE(label->text(), text);
        QCOMPARE(label->palette().color(QPalette::WindowText), QColor(colour));
        QVERIFY(_get<QPushButton>("settings_signout")->isVisible());
    }

    void feedback_page_address_data() {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("query");
        QTest::newRow("no e-mail") << ""
                                   << "platform=windows";
        QTest::newRow("blank e-mail") << "  "
                                      << "platform=windows";
        QTest::newRow("e-mail") << " asha.r@example.com "
                                << "platform=windows&email=asha.r%40example.com";
        QTest::newRow("reserved characters")
            << "a b+c&d=e/f~g_h-i@x.in"
            << "platform=windows&email=a+b%2Bc%26d%3De%2Ff~g_h-i%40x.in";
        QTest::newRow("non-ASCII") << "\u00e4@x.in"
                                   << "platform=windows&email=%C3%A4%40x.in";
    }
    void feedback_page_address() {
        QFETCH(QString, email);
        QFETCH(QString, query);
        _settings->set("user_email", email.toStdString());
        _open();
        _get<QPushButton>("settings_feedback")->click();
        const std::string url = "https://tavaro.example/feedback.html?" + query.toStdString();
        QCOMPARE(_opened_urls, std::vector<std::string>{url});
        QVERIFY(_ui->window() != nullptr);
    }

    void chime_box_saves_at_once() {
        _open();
        auto* chime = _get<QCheckBox>("settings_chime");
        QVERIFY(chime->isChecked());  // absent means on
        chime->click();
        QVERIFY(_ui->window() != nullptr);
        const auto file = nlohmann::json::parse(test::read_file(*_dir / "settings.json"));
        QCOMPARE(file["hotkey_sound_enabled"], nlohmann::json(false));

        // Opened again, the box shows the stored value.
        _ui->close_settings_window();
        _open();
        QVERIFY(!_get<QCheckBox>("settings_chime")->isChecked());
    }

    void hotkey_row_shows_the_stored_hotkey() {
        _settings->set("hotkey_keys", nlohmann::ordered_json::array({"Key.ctrl_l", "'a'"}));
        _open();
        QCOMPARE(_get<QLabel>("settings_hotkey_label")->text(), QStringLiteral("Hotkey: Ctrl + A"));
        _get<QPushButton>("settings_change")->click();
        QCOMPARE(_change_calls, 1);
        _get<QPushButton>("settings_rerun")->click();
        QCOMPARE(_rerun_calls, 1);
        QVERIFY(_ui->window() != nullptr);
    }

    void sign_out_clears_the_session_closes_and_reopens_onboarding() {
        test::write_file(*_dir / "settings.json",
                         R"({"auth_token": "acc", "refresh_token": "ref", "token_expires_at": 99,)"
                         R"( "user_email": "asha@example.com", "onboarding_completed": true,)"
                         R"( "extra": "kept"})");
        _start();
        _open();
        _since_signout.start();
        _get<QPushButton>("settings_signout")->click();

        QCOMPARE(_ui->window(), nullptr);
        QCOMPARE(_live_windows(), 0);
        QVERIFY(_onboarding.empty());
        SettingsStore reread(*_dir / "settings.json", _tokens);
        reread.load_settings();
        QCOMPARE(reread.get_string("auth_token", "?"), std::string());
        QCOMPARE(reread.get_string("refresh_token", "?"), std::string());
        QCOMPARE(reread.get_int("token_expires_at", -1), std::int64_t(0));
        QCOMPARE(reread.get_string("user_email", "?"), std::string());
        QCOMPARE(reread.get_bool("onboarding_completed", true), false);
        QCOMPARE(reread.get_string("extra"), std::string("kept"));

        QVERIFY(test::pump_until([this] { return !_onboarding.empty(); }));
        QCOMPARE(_onboarding, std::vector<std::string>{"forced,startup"});
        QVERIFY2(_onboarding_at_ms >= 190, qPrintable(QString::number(_onboarding_at_ms)));
    }
};

QTEST_MAIN(SettingsUiTest)
#include "settings_ui_test.moc"
