// The X11 backend against the real X server and window manager that
// scripts/test starts. Keys come from xdotool, a separate XTEST client, so
// they travel the same road as a user's key presses.
#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryFile>
#include <QThread>
#include <QtTest>
#include <memory>

#include "platform/platform.h"
#include "platform/x11/x11_foreground_window.h"
#include "target_process.h"

namespace tavaro::platform {
namespace {

// The same numbers as on Windows: RegisterHotKey modifier flags, then virtual-key codes, which the
// X11 backend has to translate to X keys itself.
constexpr unsigned kNorepeat = 0x4000;
constexpr unsigned kControl = 0x0002;
constexpr unsigned kShift = 0x0004;
constexpr unsigned kVkA = 0x41;
constexpr unsigned kVkF7 = 118;
constexpr unsigned kVkF8 = 119;
constexpr unsigned kVkF9 = 120;

// Blocks until xdotool has exited. A missing program or a crash gives a negative code and so also
// counts as failure.
bool xdotool(const QStringList& args) {
    return QProcess::execute(QStringLiteral("xdotool"), args) == 0;
}

// Every press that arrives within `window_ms`.
int count_presses(HotkeyConnection& connection, int id, int window_ms) {
    int presses = 0;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < window_ms) {
        // Waits in slices of at most 20 ms, so the total overruns window_ms only slightly. A press
        // with another id is taken off the connection here and not counted.
        if (connection.wait_for_hotkey(std::chrono::milliseconds(20)) == id) {
            ++presses;
        }
    }
    return presses;
}

}  // namespace

class X11PlatformTest final : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    // Runs once before all tests, and a failure here keeps the others from running. The platform
    // object it creates is shared by all of them, while hotkey connections are opened per test.
    void initTestCase() {
        QVERIFY2(qEnvironmentVariableIsSet("DISPLAY"), "needs the X server of scripts/test");
        platform_ = create_platform();
    }

    void cleanup() {
        // A failed test must not leave keys held for the next one.
        xdotool({QStringLiteral("keyup"), QStringLiteral("F9"), QStringLiteral("shift"),
                 QStringLiteral("ctrl"), QStringLiteral("a")});
    }

    void registered_key_fires_and_modifiers_match_exactly() {
        auto connection = platform_->open_hotkey_connection();
        QVERIFY(connection->register_hotkey(1, kNorepeat, kVkF9));
        // Two hotkeys on one connection: the id returned by the wait tells which of them was
        // pressed.
        QVERIFY(connection->register_hotkey(2, kNorepeat | kControl | kShift, kVkA));

        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("F9")}));
        QCOMPARE(connection->wait_for_hotkey(std::chrono::seconds(5)), std::optional<int>(1));
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+a")}));
        QCOMPARE(connection->wait_for_hotkey(std::chrono::seconds(5)), std::optional<int>(2));

        // Like RegisterHotKey: extra or missing modifiers are another hotkey.
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+F9")}));
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("shift+a")}));
        QCOMPARE(count_presses(*connection, 1, 400) + count_presses(*connection, 2, 100), 0);

        // The connection stays open, so the silence that follows is due to the unregistering
        // alone.
        connection->unregister_hotkey(1);
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("F9")}));
        QCOMPARE(connection->wait_for_hotkey(std::chrono::milliseconds(400)), std::nullopt);
    }

    void lock_keys_do_not_disable_the_hotkey() {
        // Qt Test runs this once for each row of the _data slot below, with lock_key taken from
        // that row.
        QFETCH(QString, lock_key);
        auto connection = platform_->open_hotkey_connection();
        QVERIFY(connection->register_hotkey(1, kNorepeat, kVkF9));
        // X reports a lock that is on as a modifier bit of each key press, and a grab matches
        // modifiers exactly. A hotkey grabbed for the plain key alone would therefore miss F9
        // here.
        QVERIFY(xdotool({QStringLiteral("key"), lock_key}));  // lock on
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("F9")}));
        // Stored and compared only after the lock is off again, so a hotkey that does not fire
        // cannot leave the lock on for later tests.
        const auto fired = connection->wait_for_hotkey(std::chrono::seconds(5));
        QVERIFY(xdotool({QStringLiteral("key"), lock_key}));  // lock off again
        QCOMPARE(fired, std::optional<int>(1));
    }
    void lock_keys_do_not_disable_the_hotkey_data() {
        QTest::addColumn<QString>("lock_key");
        QTest::newRow("NumLock") << QStringLiteral("Num_Lock");
        QTest::newRow("CapsLock") << QStringLiteral("Caps_Lock");
    }

    void key_held_by_another_client_cannot_be_registered() {
        auto other = platform_->open_hotkey_connection();  // a connection is a client of its own
        QVERIFY(other->register_hotkey(1, kNorepeat, kVkF8));
        auto connection = platform_->open_hotkey_connection();
        QVERIFY(!connection->register_hotkey(1, kNorepeat, kVkF8));
        // A failed registration leaves no partial grab behind and the
        // connection stays usable.
        QVERIFY(connection->register_hotkey(2, kNorepeat, kVkF7));
        // Closing the connection has to release its grab, without an explicit unregister; the
        // third connection proves it by taking F8.
        other.reset();
        auto third = platform_->open_hotkey_connection();
        QVERIFY(third->register_hotkey(1, kNorepeat, kVkF8));
        third.reset();
        // The id and combination refused earlier are accepted now, on the same connection, because
        // nobody holds F8 any more.
        QVERIFY(connection->register_hotkey(1, kNorepeat, kVkF8));
        // Unknown VKs and a second id for the same combination are refused.
        QVERIFY(!connection->register_hotkey(3, kNorepeat, 0xFF));
        QVERIFY(!connection->register_hotkey(3, kNorepeat, kVkF8));
    }

    void holding_the_key_gives_one_press() {
        auto connection = platform_->open_hotkey_connection();
        QVERIFY(connection->register_hotkey(1, kNorepeat, kVkF9));
        // The second round shows that a release arms the hotkey again; one press per connection
        // would pass the first round only.
        for (int round = 0; round < 2; ++round) {
            QVERIFY(xdotool({QStringLiteral("keydown"), QStringLiteral("F9")}));
            // Longer than the server's auto-repeat delay (about 660 ms).
            const int while_held = count_presses(*connection, 1, 1300);
            QVERIFY(xdotool({QStringLiteral("keyup"), QStringLiteral("F9")}));
            // Presses that trickle in around the release are added, so the sum must be exactly 1:
            // 0 means the press was lost, 2 or more that auto-repeat came through.
            QCOMPARE(while_held + count_presses(*connection, 1, 200), 1);
        }
    }

    void key_state_follows_physical_keys() {
        auto reader = platform_->open_key_state_reader();
        // The reader takes Windows virtual-key codes: 16 and 17 are Shift and Control on either
        // side, 160 to 163 the left and right key of each.
        QVERIFY(!reader->is_key_down(16));
        QVERIFY(xdotool({QStringLiteral("keydown"), QStringLiteral("shift")}));
        QVERIFY(reader->is_key_down(16));   // generic Shift
        QVERIFY(reader->is_key_down(160));  // left Shift
        QVERIFY(!reader->is_key_down(161));
        // xdotool presses the left key along with a right-hand modifier, so
        // only the left side can be told apart here.
        QVERIFY(xdotool({QStringLiteral("keydown"), QStringLiteral("ctrl"), QStringLiteral("a")}));
        QVERIFY(reader->is_key_down(17));
        QVERIFY(reader->is_key_down(162));
        QVERIFY(!reader->is_key_down(163));
        QVERIFY(reader->is_key_down(kVkA));
        QVERIFY(xdotool({QStringLiteral("keyup"), QStringLiteral("shift"), QStringLiteral("ctrl"),
                         QStringLiteral("a")}));
        QVERIFY(!reader->is_key_down(16));
        QVERIFY(!reader->is_key_down(17));
        QVERIFY(!reader->is_key_down(kVkA));
        QVERIFY(!reader->is_key_down(0xFF));  // no such key
    }

    void key_state_sees_keys_grabbed_by_a_hotkey() {
        auto connection = platform_->open_hotkey_connection();
        // A grab sends the key's events to the grabbing client alone, so a reader that relied on
        // receiving events would not notice F9.
        QVERIFY(connection->register_hotkey(1, kNorepeat, kVkF9));
        auto reader = platform_->open_key_state_reader();
        QVERIFY(xdotool({QStringLiteral("keydown"), QStringLiteral("F9")}));
        QVERIFY(reader->is_key_down(kVkF9));
        QVERIFY(xdotool({QStringLiteral("keyup"), QStringLiteral("F9")}));
        QVERIFY(!reader->is_key_down(kVkF9));
    }

    void foreground_window_is_the_active_client() {
        const QString title = QStringLiteral("Tavaro target – ünïcode ✓");
        test::TargetProcess target(title);
        QVERIFY(target.wait_ready());
        ForegroundWindowInfo info;
        // The window becomes active some time after it is ready, so the read is repeated. The
        // assignment keeps the matching result, and the path checked next belongs to the same read
        // as the title.
        QTRY_VERIFY_WITH_TIMEOUT(
            (info = platform_->foreground_window()).title == title.toStdString(), 10000);
        // Canonical on the expected side, so a build directory reached through a symbolic link
        // does not break the comparison.
        QCOMPARE(QString::fromStdString(info.process_path),
                 QFileInfo(QStringLiteral(TAVARO_X11_TARGET)).canonicalFilePath());
    }

    void foreground_window_without_a_window_manager_is_the_focused_client() {
        // A second server of our own, with nobody managing its windows.
        QTemporaryFile display_file;
        QVERIFY(display_file.open());
        QProcess xvfb;
        // The first argument after the script becomes $0, so descriptor 3 writes to the temporary
        // file. Because of exec the server takes the shell's place, and terminate() below reaches
        // Xvfb itself.
        xvfb.start(
            QStringLiteral("sh"),
            {QStringLiteral("-c"),
             QStringLiteral("exec Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>\"$0\""),
             display_file.fileName()});
        QString display;
        // Opens the file anew for each attempt, as another process writes it. The answer is empty
        // until the server has picked a display number.
        auto written = [&] {
            QFile file(display_file.fileName());
            return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed()
                                                  : QString();
        };
        QTRY_VERIFY_WITH_TIMEOUT(!(display = written()).isEmpty(), 10000);
        // The server writes the bare number: 99 becomes ":99", the form DISPLAY and the reader
        // expect.
        display.prepend(QLatin1Char(':'));
        {
            const QString title = QStringLiteral("Unmanaged target");
            test::TargetProcess target(title, display);
            QVERIFY(target.wait_ready());
            // Keeps the bytes alive for the pointer that each retry passes on.
            const QByteArray name = display.toUtf8();
            ForegroundWindowInfo info;
            QTRY_VERIFY_WITH_TIMEOUT(
                (info = read_foreground_window(name.constData())).title == title.toStdString(),
                10000);
            QCOMPARE(QString::fromStdString(info.process_path),
                     QFileInfo(QStringLiteral(TAVARO_X11_TARGET)).canonicalFilePath());
        }
        xvfb.terminate();
        QVERIFY(xvfb.waitForFinished(5000));
    }

    void paste_chord_pastes_the_clipboard_into_the_focused_field() {
        test::TargetProcess target(QStringLiteral("Paste target"));
        QVERIFY(target.wait_ready());
        auto input = platform_->open_input_synthesizer();
        // Checked before the paste, because a modifier left down by an earlier test would turn the
        // chord into another one.
        QVERIFY(!input->any_modifier_down());
        QVERIFY(xdotool({QStringLiteral("keydown"), QStringLiteral("shift")}));
        QVERIFY(input->any_modifier_down());
        QVERIFY(xdotool({QStringLiteral("keyup"), QStringLiteral("shift")}));
        QVERIFY(!input->any_modifier_down());

        // The trailing space is part of the check: the helper's lines lose only their newline, so
        // a trimmed paste would differ.
        const QString text = QStringLiteral("नमस्ते from Tavaro ");
        QGuiApplication::clipboard()->setText(text);
        // Sent from another thread, as the dictation worker does; the
        // clipboard owner (this thread) keeps serving the target meanwhile.
        std::string error;
        std::unique_ptr<QThread> sender(QThread::create([&] {
            try {
                input->send_paste_chord();
            } catch (const std::exception& e) {
                error = e.what();
            }
        }));
        sender->start();
        // This wait runs the event loop, which lets the clipboard be served. It also has to come
        // before error is read, since the sender may write it until it finishes.
        QTRY_VERIFY(sender->isFinished());
        QVERIFY2(error.empty(), error.c_str());
        // Sending the chord does not mean that the text has arrived: the target still has to fetch
        // the clipboard and report its field, so the comparison is retried.
        QTRY_COMPARE_WITH_TIMEOUT(target.field_text(), text, 10000);
    }

  private:
    std::unique_ptr<Platform> platform_;
};

}  // namespace tavaro::platform

// Creates the application object that the clipboard and the event loop need, then runs the private
// slots as tests.
QTEST_MAIN(tavaro::platform::X11PlatformTest)
#include "x11_platform_test.moc"
