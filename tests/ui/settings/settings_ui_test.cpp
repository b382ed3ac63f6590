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
#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "account/account.h"
#include "core/settings_store.h"
#include "core/ui_dispatcher.h"
#include "platform/fake/fake_platform.h"
#include "support/event_loop.h"
#include "support/qtest_json.h"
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
    // Before the store, which may read while it is destroyed.
    std::mutex reads_mutex_;
    // Serves both directions: the reader announces that it has stopped, and the test announces
    // that it may go on. Each side therefore waits with its own predicate, and notify_all wakes
    // whichever is there.
    std::condition_variable reads_changed_;
    bool reads_held_ = false;
    // True only while a read is stopped in hold_reads(), so a test can tell a read that has begun
    // from one that has merely been asked for.
    bool read_waiting_ = false;
    std::unique_ptr<test::TempDir> dir_;
    platform::FakeTokenProtector tokens_;
    std::unique_ptr<SettingsStore> settings_;
    std::unique_ptr<UiDispatcher> dispatcher_;
    std::unique_ptr<account::Account> account_;
    std::unique_ptr<textfix::CorrectionsStore> corrections_;
    std::unique_ptr<QWidget> owner_;
    std::unique_ptr<settings_ui::SettingsUi> ui_;

    std::vector<std::string> opened_urls_;
    std::vector<std::string> console_;
    int history_opened_ = 0;
    std::vector<std::string> onboarding_;  // "forced,source"
    // Started by the test just before it clicks Sign out; the onboarding hook reads it to record
    // how long the call took to come. onboarding_at_ms_ stays at -1 until then.
    QElapsedTimer since_signout_;
    qint64 onboarding_at_ms_ = -1;
    int change_calls_ = 0;
    int rerun_calls_ = 0;

    std::filesystem::path corrections_path() const { return *dir_ / "corrections.json"; }

    // A fresh application around the settings file as it is now on disk.
    void start() {
        settings_ = std::make_unique<SettingsStore>(*dir_ / "settings.json", tokens_);
        settings_->load_settings();
        dispatcher_ = std::make_unique<UiDispatcher>();
        account_ = std::make_unique<account::Account>(
            account::AccountConfig{"http://127.0.0.1:9", "anon", "http://127.0.0.1:9"}, *settings_,
            *dispatcher_, [] {});
        corrections_ = std::make_unique<textfix::CorrectionsStore>(
            corrections_path(), textfix::CorrectionsStore::DebugSink{}, [this] { hold_reads(); });
        // As the application does: the count is shown again once a read ends.
        corrections_->set_change_listener([this] {
            dispatcher_->post([this] {
                if (ui_) {
                    ui_->refresh_correction_count();
                }
            });
        });
        owner_ = std::make_unique<QWidget>();
        ui_ = std::make_unique<settings_ui::SettingsUi>(settings_ui::SettingsHooks{
            .settings = *settings_,
            .corrections = *corrections_,
            .account = *account_,
            .start_binding_from_settings = [this] { ++change_calls_; },
            .start_onboarding =
                [this](bool forced, const std::string& source) {
                    onboarding_at_ms_ = since_signout_.elapsed();
                    onboarding_.push_back(std::string(forced ? "forced," : ",") + source);
                },
            .start_onboarding_from_settings = [this] { ++rerun_calls_; },
            .website_url = "https://tavaro.example",
            .platform = "windows",
            .owner = owner_.get(),
            .open_url =
                [this](const std::string& url) {
                    opened_urls_.push_back(url);
                    return true;
                },
            .debug_console = [this](std::string_view line) { console_.emplace_back(line); },
            .open_history_window = [this] { history_opened_++; },
            .starts_at_sign_in = [this] { return starts_at_sign_in_; },
            .set_start_at_sign_in =
                [this](bool on) {
                    start_at_sign_in_calls_.push_back(on);
                    if (start_at_sign_in_fails_) {
                        throw std::runtime_error("cannot write the autostart entry");
                    }
                    starts_at_sign_in_ = on;
                },
        });
    }
    bool starts_at_sign_in_ = false;
    bool start_at_sign_in_fails_ = false;
    std::vector<bool> start_at_sign_in_calls_;

    // The window, with the count read.
    SettingsWindow* open() {
        // Returning early would let a test compare the loading text with a count. The label is
        // filled in while events are processed, hence the pump rather than a plain wait.
        ui_->open_settings_window();
        if (!test::pump_until([this] { return count_text() != loading_text(); })) {
            // QVERIFY returns from the function without a value and cannot be used in one that
            // returns a pointer, so a failure here ends the whole run.
            qFatal("the corrections were never read");
        }
        return ui_->window();
    }

    // Must match the window's own wording to the character: open() takes any other text for a
    // finished count.
    static QString loading_text() { return QStringLiteral("Loading corrections\u2026"); }

    // The store's read hook: waits while reads_held_.
    void hold_reads() {
        // With reads_held_ false the predicate already holds and the read passes straight through.
        // With it true, read_waiting_ is set under the lock and announced; wait() then lets go of
        // the mutex, so that wait_for_held_read() can wake and see it.
        std::unique_lock lock(reads_mutex_);
        read_waiting_ = reads_held_;
        reads_changed_.notify_all();
        reads_changed_.wait(lock, [this] { return !reads_held_; });
        read_waiting_ = false;
    }
    void set_reads_held(bool held) {
        {
            // The flag changes under the mutex, so a reader between testing it and falling asleep
            // cannot miss the change. The inner scope frees the mutex before the notification, so
            // a woken reader need not queue for it.
            std::lock_guard lock(reads_mutex_);
            reads_held_ = held;
        }
        reads_changed_.notify_all();
    }
    void wait_for_held_read() {
        // Has no time limit: it returns only once a read has reached the hook while reads are
        // held, so set_reads_held(true) has to come first.
        std::unique_lock lock(reads_mutex_);
        reads_changed_.wait(lock, [this] { return read_waiting_; });
    }

    // Finds a widget of the open window by object name. The pointer is good only as long as that
    // window lives, so look it up again after closing and reopening.
    template <typename T>
    T* get(const char* name) {
        T* found = test::named<T>(ui_->window(), name);
        if (found == nullptr) {
            qFatal("no widget %s in an open settings window", name);
        }
        return found;
    }

    QString count_text() { return get<QLabel>("settings_count")->text(); }

    // Does what a user does: fills both entries and clicks Add. The final wait lets the store
    // finish its work, so the caller can look at the file directly.
    void add(const QString& wrong, const QString& correct) {
        get<QLineEdit>("settings_wrong")->setText(wrong);
        get<QLineEdit>("settings_correct")->setText(correct);
        get<QPushButton>("settings_add")->click();
        corrections_->wait_until_idle();
    }

    // Parses the file itself instead of asking the store, so a change that stayed in memory does
    // not pass for a saved one.
    nlohmann::json corrections_file() const {
        return nlohmann::json::parse(test::read_file(corrections_path()));
    }

    // The windows still alive below the owner (a closed one goes at the next
    // deferred delete).
    int live_windows() {
        // A test slot does not return to the event loop between its steps, so deferred deletes
        // would stay queued and closed windows would still be counted. The null receiver means the
        // events of every object.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return static_cast<int>(owner_->findChildren<SettingsWindow*>().size());
    }

  private Q_SLOTS:
    // Qt Test calls this before every test function and again for each data row, so no row sees
    // files left by another.
    void init() {
        dir_ = std::make_unique<test::TempDir>();
        opened_urls_.clear();
        console_.clear();
        onboarding_.clear();
        onboarding_at_ms_ = -1;
        change_calls_ = 0;
        rerun_calls_ = 0;
        start();
    }
    // Runs after failed tests too. ui_ goes first because destroying the owner deletes its child
    // windows, which ui_ still manages.
    void cleanup() {
        ui_.reset();
        owner_.reset();
    }

    void opens_one_fixed_window_centred_on_the_screen() {
        SettingsWindow* w = open();
        QVERIFY(w != nullptr);
        QCOMPARE(w->windowTitle(), QStringLiteral("Tavaro Settings"));
        QVERIFY(w->isWindow());
        QCOMPARE(w->parentWidget(), owner_.get());
        QVERIFY(w->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QCOMPARE(w->minimumSize(), QSize(880, 670));
        QCOMPARE(w->maximumSize(), QSize(880, 670));
        const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
        QCOMPARE(w->pos(), QPoint(screen.width() / 2 - 440, screen.height() / 2 - 335));
        QVERIFY(w->isVisible());

        // A second request raises the same window.
        QCOMPARE(open(), w);
        QCOMPARE(live_windows(), 1);

        // Closed with its window button, it is gone at once; the next request
        // builds a new one.
        w->close();
        QCOMPARE(ui_->window(), nullptr);
        QCOMPARE(live_windows(), 0);
        QVERIFY(open() != nullptr);
        QCOMPARE(live_windows(), 1);
    }

    // Blanks and tabs count as nothing entered, on either side of the pair.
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
        open();
        add(wrong, correct);
        // A refused Add must not even create the file, and it leaves both entries as typed, blanks
        // included, so that the user can complete them.
        QVERIFY(!std::filesystem::exists(corrections_path()));
        QCOMPARE(get<QLineEdit>("settings_wrong")->text(), wrong);
        QCOMPARE(get<QLineEdit>("settings_correct")->text(), correct);
        QCOMPARE(count_text(), QStringLiteral("0 user corrections saved"));
    }

    void add_saves_replaces_and_counts() {
        open();
        QCOMPARE(count_text(), QStringLiteral("0 user corrections saved"));
        add(QStringLiteral(" Swiggi "), QStringLiteral("Swiggy"));
        // The wrong form is trimmed and lower-cased to become the key: " Swiggi " is stored as
        // "swiggi". The correct form keeps its capitals.
        QCOMPARE(corrections_file(), nlohmann::json({{"swiggi", "Swiggy"}}));
        QCOMPARE(count_text(), QStringLiteral("1 user correction saved"));
        QCOMPARE(get<QLineEdit>("settings_wrong")->text(), QString());
        QCOMPARE(get<QLineEdit>("settings_correct")->text(), QString());
        QCOMPARE(corrections_->apply_corrections("order on swiggi"), "order on Swiggy");

        // The same wrong form, in any case, replaces the value; the next
        // dictation uses it at once.
        add(QStringLiteral("SWIGGI"), QStringLiteral("Swiggy Instamart"));
        QCOMPARE(corrections_file(), nlohmann::json({{"swiggi", "Swiggy Instamart"}}));
        // Still one, since "SWIGGI" becomes the same key as before; the singular wording goes with
        // it.
        QCOMPARE(count_text(), QStringLiteral("1 user correction saved"));
        QCOMPARE(corrections_->apply_corrections("order on swiggi"), "order on Swiggy Instamart");

        add(QStringLiteral("paytem"), QStringLiteral("Paytm"));
        QCOMPARE(count_text(), QStringLiteral("2 user corrections saved"));
    }

    void add_counts_whatever_the_save_did() {
        // The save fails (the file is a folder): no message, entries emptied,
        // the count shown again without it once the write has failed.
        std::filesystem::create_directories(corrections_path() / "x");
        open();
        add(QStringLiteral("swiggi"), QStringLiteral("Swiggy"));
        QCOMPARE(get<QLineEdit>("settings_wrong")->text(), QString());
        // Retried because the store's listener only posts the refresh, which runs when events are
        // next processed.
        QTRY_COMPARE(count_text(), QStringLiteral("0 user corrections saved"));
        // The correction still works from memory, although it could not be written.
        QCOMPARE(corrections_->apply_corrections("swiggi"), "Swiggy");
    }

    // Opened while a big corrections.json is still being read: the window
    // opens at once and says so, an Add counts once the read is done, and
    // the count follows.
    void count_while_the_first_read_runs() {
        // Builds the JSON by hand, with the comma in front of each entry but the first, so there
        // is none left over before the closing brace.
        std::string text = "{";
        for (int i = 0; i < 50'000; ++i) {
            text += (i ? ",\n  \"w" : "\n  \"w") + std::to_string(i) + "\": \"W\"";
        }
        test::write_file(corrections_path(), text + "\n}");
        // Held before the window opens, so the read cannot finish before the test has looked at
        // the loading text.
        set_reads_held(true);
        // Not open(), which waits for the count and would end the run here, as the read is being
        // held.
        ui_->open_settings_window();
        QVERIFY(ui_->window() != nullptr);
        wait_for_held_read();
        QCOMPARE(count_text(), loading_text());
        get<QLineEdit>("settings_wrong")->setText(QStringLiteral("swiggi"));
        get<QLineEdit>("settings_correct")->setText(QStringLiteral("Swiggy"));
        get<QPushButton>("settings_add")->click();
        QCOMPARE(count_text(), loading_text());
        // The word just added is corrected already, while "w1" stays as it is because its entry is
        // still in the unread file.
        QCOMPARE(corrections_->apply_corrections("swiggi w1"), "Swiggy w1");
        QCOMPARE(get<QLineEdit>("settings_wrong")->text(), QString());

        // Released before the wait, since a held read can never end and the store would not become
        // idle.
        set_reads_held(false);
        corrections_->wait_until_idle();
        // 50,000 entries from the file plus the one added during the read: neither replaces the
        // other, in the count or on disk.
        QTRY_COMPARE(count_text(), QStringLiteral("50001 user corrections saved"));
        QCOMPARE(corrections_file().size(), std::size_t(50'001));
    }

    void count_reads_the_file_at_opening_data() {
        QTest::addColumn<QString>("file");  // null: no file
        QTest::addColumn<QString>("count");
        // A null QString means that no file is written, which the test tells from an empty one
        // with isNull().
        QTest::newRow("missing") << QString() << "0 user corrections saved";
        QTest::newRow("empty object") << "{}"
                                      << "0 user corrections saved";
        QTest::newRow("one") << R"({"a": "b"})"
                             << "1 user correction saved";
        // Entries are counted whatever the type of their value, so the number 3 under "c" makes
        // the count two.
        QTest::newRow("two, one not text") << R"({"a": "b", "c": 3})"
                                           << "2 user corrections saved";
        // Text that does not parse, or whose top level is not an object, counts as no corrections
        // and does not keep the window from opening.
        QTest::newRow("unparsable") << R"({"a": )"
                                    << "0 user corrections saved";
        QTest::newRow("an array") << R"(["a", "b"])"
                                  << "0 user corrections saved";
    }
    void count_reads_the_file_at_opening() {
        QFETCH(QString, file);
        QFETCH(QString, count);
        if (!file.isNull()) {
            test::write_file(corrections_path(), file.toStdString());
        }
        open();
        QCOMPARE(count_text(), count);
    }

    void clear_all_deletes_the_file_and_keeps_the_built_ins() {
        open();
        // Clearing when there is no file is not an error: the count stays at zero and nothing goes
        // to the console.
        get<QPushButton>("settings_clear")->click();  // no file yet
        QCOMPARE(count_text(), QStringLiteral("0 user corrections saved"));
        QVERIFY(console_.empty());

        add(QStringLiteral("swiggi"), QStringLiteral("Swiggy"));
        QCOMPARE(corrections_->apply_corrections("swiggi and zomato"), "Swiggy and Zomato");
        get<QPushButton>("settings_clear")->click();
        QVERIFY(!std::filesystem::exists(corrections_path()));
        QCOMPARE(count_text(), QStringLiteral("0 user corrections saved"));
        // Only the user's entry is gone; "zomato" is still capitalised by the built-in table.
        QCOMPARE(corrections_->apply_corrections("swiggi and zomato"), "swiggi and Zomato");
        QVERIFY(console_.empty());
    }

    void clear_all_that_cannot_delete_keeps_the_count_and_the_cache() {
        open();
        add(QStringLiteral("swiggi"), QStringLiteral("Swiggy"));
        // Taken before the failed clear, to show afterwards that the store still uses the same
        // table.
        const auto cached = corrections_->table();
        // A folder with something in it cannot be removed as a file, not even
        // by root.
        std::filesystem::remove(corrections_path());
        std::filesystem::create_directories(corrections_path() / "x");

        get<QPushButton>("settings_clear")->click();
        QCOMPARE(console_.size(), std::size_t(1));
        // Checks the prefix and that some reason follows it, but not the reason's wording, which
        // differs between systems.
        QVERIFY2(console_[0].starts_with("Clear corrections error: ") &&
                     console_[0].size() > std::string_view("Clear corrections error: ").size(),
                 console_[0].c_str());
        // The count stays at one although the saved file is no longer there: a failed clear leaves
        // what the window shows alone.
        QCOMPARE(count_text(), QStringLiteral("1 user correction saved"));
        QCOMPARE(corrections_->table(), cached);
    }

    void account_row_data() {
        QTest::addColumn<QString>("email");
        QTest::addColumn<bool>("local");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("colour");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("button_text");
        QTest::newRow("signed in") << "asha@example.com" << false << "Signed in as asha@example.com"
                                   << "#e6edf3"
                                   << "settings_signout"
                                   << "Sign Out";
        // Someone who never signed in has nothing to sign out of.
        QTest::newRow("signed out") << "" << false << "Not signed in"
                                    << "#8b949e"
                                    << "settings_signin"
                                    << "Sign In";
        QTest::newRow("this computer") << "local-abc123@this-computer.invalid" << true
                                       << "On this computer (no account needed)"
                                       << "#e6edf3"
                                       << "settings_signout"
                                       << "Use a Server";
    }
    void account_row() {
        QFETCH(QString, email);
        QFETCH(bool, local);
        QFETCH(QString, text);
        QFETCH(QString, colour);
        QFETCH(QString, button);
        QFETCH(QString, button_text);
        settings_->set("user_email", email.toStdString());
        if (local) {
            settings_->set("auth_token", "acc-l");
            settings_->set("local_account_email", email.toStdString());
        }
        open();
        auto* label = get<QLabel>("settings_account");
        // Shown whole where the font leaves room (Wine's fallback font is
        // wider), shortened in the middle otherwise; the tool tip always
        // holds all of it.
        QCOMPARE(label->toolTip(), text);
        QVERIFY2(label->text() == text || label->text().contains(QChar(0x2026)),
                 qPrintable(label->text()));
        QCOMPARE(label->palette().color(QPalette::WindowText), QColor(colour));
        auto* shown = get<QPushButton>(qPrintable(button));
        QVERIFY(shown->isVisible());
        QCOMPARE(shown->text(), button_text);
        const QList<QPushButton*> buttons = ui_->window()->findChildren<QPushButton*>();
        const auto sign_out_buttons =
            std::count_if(buttons.begin(), buttons.end(),
                          [](QPushButton* b) { return b->text() == QStringLiteral("Sign Out"); });
        QCOMPARE(sign_out_buttons, button_text == QStringLiteral("Sign Out") ? 1 : 0);
    }

    void sign_in_opens_the_wizard() {
        open();
        get<QPushButton>("settings_signin")->click();
        QCOMPARE(rerun_calls_, 1);
    }

    void start_at_sign_in_follows_the_box() {
        starts_at_sign_in_ = true;
        open();
        auto* box = get<QCheckBox>("settings_start_at_sign_in");
        QCOMPARE(box->text(), QStringLiteral("Start Tavaro when I sign in"));
        QVERIFY(box->isChecked());
        box->click();
        box->click();
        QCOMPARE(start_at_sign_in_calls_, (std::vector<bool>{false, true}));
        // A failure is logged, not thrown through the window.
        start_at_sign_in_fails_ = true;
        box->click();
        QCOMPARE(start_at_sign_in_calls_.back(), false);
    }

    void a_long_address_is_shortened_beside_the_sign_out_button() {
        const QString email =
            QStringLiteral("firstname.middlename.lastname@a-long-company-name.co.in");
        settings_->set("user_email", email.toStdString());
        open();
        auto* label = get<QLabel>("settings_account");
        auto* signout = get<QPushButton>("settings_signout");
        // Retried because the label may get its final width only after the window has been laid
        // out.
        QTRY_VERIFY(label->text().contains(QChar(0x2026)));
        QCOMPARE(label->toolTip(), QStringLiteral("Signed in as ") + email);
        QVERIFY(label->fontMetrics().horizontalAdvance(label->text()) <= label->width());
        // Both rectangles are mapped to window coordinates first; each widget's own position is
        // relative to its parent and could not be compared directly.
        const QRect text_area(label->mapTo(label->window(), QPoint(0, 0)), label->size());
        const QRect button_area(signout->mapTo(signout->window(), QPoint(0, 0)), signout->size());
        QVERIFY(!text_area.intersects(button_area));
    }

    void feedback_page_address_data() {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("query");
        QTest::newRow("no e-mail") << ""
                                   << "platform=windows";
        // A blank address is left out altogether instead of being sent as an empty parameter.
        QTest::newRow("blank e-mail") << "  "
                                      << "platform=windows";
        QTest::newRow("e-mail") << " asha.r@example.com "
                                << "platform=windows&email=asha.r%40example.com";
        // Form encoding: a space becomes "+", so a real plus sign has to become %2B. Letters,
        // digits and the signs . _ - ~ stay as they are.
        QTest::newRow("reserved characters")
            << "a b+c&d=e/f~g_h-i@x.in"
            << "platform=windows&email=a+b%2Bc%26d%3De%2Ff~g_h-i%40x.in";
        // Encoded byte by byte from UTF-8, where this one letter takes two bytes, C3 and A4.
        QTest::newRow("non-ASCII") << "\u00e4@x.in"
                                   << "platform=windows&email=%C3%A4%40x.in";
    }
    void feedback_page_address() {
        QFETCH(QString, email);
        QFETCH(QString, query);
        settings_->set("user_email", email.toStdString());
        open();
        get<QPushButton>("settings_feedback")->click();
        const std::string url = "https://tavaro.example/feedback.html?" + query.toStdString();
        QCOMPARE(opened_urls_, std::vector<std::string>{url});
        QVERIFY(ui_->window() != nullptr);
    }

    void chime_box_saves_at_once() {
        open();
        auto* chime = get<QCheckBox>("settings_chime");
        QVERIFY(chime->isChecked());  // absent means on
        chime->click();
        QVERIFY(ui_->window() != nullptr);
        // Read right after the click without any wait, so the save has to be finished by the time
        // the click returns.
        const auto file = nlohmann::json::parse(test::read_file(*dir_ / "settings.json"));
        QCOMPARE(file["hotkey_sound_enabled"], nlohmann::json(false));

        // Opened again, the box shows the stored value.
        ui_->close_settings_window();
        // Without the close, open() would raise the same window and the box would show its own
        // state, not the stored one.
        open();
        QVERIFY(!get<QCheckBox>("settings_chime")->isChecked());
    }

    void hotkey_row_shows_the_stored_hotkey() {
        // The stored names carry a side and quotes, "Key.ctrl_l" and "'a'"; the label shows them
        // as "Ctrl + A".
        settings_->set("hotkey_keys", nlohmann::ordered_json::array({"Key.ctrl_l", "'a'"}));
        open();
        QCOMPARE(get<QLabel>("settings_hotkey_label")->text(), QStringLiteral("Hotkey: Ctrl + A"));
        get<QPushButton>("settings_change")->click();
        QCOMPARE(change_calls_, 1);
        get<QPushButton>("settings_rerun")->click();
        QCOMPARE(rerun_calls_, 1);
        QVERIFY(ui_->window() != nullptr);
    }

    void sign_out_clears_the_session_closes_and_reopens_onboarding() {
        // The "extra" key stands for settings that sign-out does not know about and has to leave
        // in the file.
        test::write_file(*dir_ / "settings.json",
                         R"({"auth_token": "acc", "refresh_token": "ref", "token_expires_at": 99,)"
                         R"( "user_email": "asha@example.com", "onboarding_completed": true,)"
                         R"( "extra": "kept"})");
        // init() has already loaded a store without this file, so the application is built again
        // around it.
        start();
        open();
        since_signout_.start();
        get<QPushButton>("settings_signout")->click();

        QCOMPARE(ui_->window(), nullptr);
        QCOMPARE(live_windows(), 0);
        // Onboarding must not start within the click. live_windows() above sends only deferred
        // deletes, so a pending start is not set off by it.
        QVERIFY(onboarding_.empty());
        // A second store on the same file sees what was saved, not what the first one holds in
        // memory.
        SettingsStore reread(*dir_ / "settings.json", tokens_);
        reread.load_settings();
        // Each fallback differs from the expected value, so a key that was removed instead of
        // reset fails: "?" against empty, -1 against 0, true against false.
        QCOMPARE(reread.get_string("auth_token", "?"), std::string());
        QCOMPARE(reread.get_string("refresh_token", "?"), std::string());
        QCOMPARE(reread.get_int("token_expires_at", -1), std::int64_t(0));
        QCOMPARE(reread.get_string("user_email", "?"), std::string());
        QCOMPARE(reread.get_bool("onboarding_completed", true), false);
        QCOMPARE(reread.get_string("extra"), std::string("kept"));

        QVERIFY(test::pump_until([this] { return !onboarding_.empty(); }));
        QCOMPARE(onboarding_, std::vector<std::string>{"forced,startup"});
        // Only a lower bound, so a slow machine cannot fail it; the delay is counted from just
        // before the click.
        QVERIFY2(onboarding_at_ms_ >= 190, qPrintable(QString::number(onboarding_at_ms_)));
    }
};

// Creates the QApplication that widgets need and runs the private slots as tests. The moc output
// is included below because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(SettingsUiTest)
#include "settings_ui_test.moc"
