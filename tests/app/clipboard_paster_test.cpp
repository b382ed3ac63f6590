// A whole dictation into another application under the X server of
// scripts/test: the run's text reaches the focused text field of a separate
// process through the clipboard and a synthetic Ctrl+V.
#include <QClipboard>
#include <QGuiApplication>
#include <QtTest>
#include <chrono>
#include <memory>
#include <thread>

#include <QProcess>

#include "app/clipboard_paster.h"
#include "core/ui_dispatcher.h"
#include "pipeline/dictation_pipeline.h"
#include "pipeline/paster.h"
#include "pipeline/pipeline_fixture.h"
#include "platform/fake/fake_platform.h"
#include "platform/platform.h"
#include "platform/target_process.h"

namespace tavaro::test {

// Checks pasting at two depths: a real platform, created once, drives another process and a live
// clipboard offer, while a new FakePlatform for each case records chords without sending keys. The
// tests share one system clipboard, so each looks for text that it put there or had pasted itself.
// Blocking work goes to a helper thread wherever the test's own thread must meanwhile serve the UI
// or wait on the offer, and that thread is joined before its results are read.
class ClipboardPasterTest final : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    // A failed check returns at once and leaves platform_ null. Qt Test then runs no test
    // function, so none of them dereferences it.
    void initTestCase() {
        QVERIFY2(qEnvironmentVariableIsSet("DISPLAY"), "needs the X server of scripts/test");
        platform_ = platform::create_platform();
    }

    void a_dictation_lands_in_the_focused_field_of_another_process() {
        TargetProcess target(QStringLiteral("Dictation target"));
        // Synthetic keys go to whatever has the focus, so the target has to be up before the
        // worker starts.
        QVERIFY(target.wait_ready());

        PipelineEnv env;
        env.settings.set("mode_type", "transcribe");
        env.server.answer("/stt-en", {200, stt_en_answer("hello comma world full stop")});
        ClipboardPaster paster(env.dispatcher, *platform_);
        const auto deps = env.deps();
        // The fixture's dependencies are taken over one by one, with only the paster exchanged for
        // the real one. The values are positional, so their order must match PipelineDeps.
        const pipeline::PipelineDeps real{deps.proxy,       deps.tokens, deps.send_telemetry,
                                          deps.pill,        paster,      deps.settings,
                                          deps.corrections, deps.paths,  deps.paste_retry_delay};
        pipeline::DictationPipeline pipeline(real);

        std::thread worker(
            [&pipeline] { pipeline.process_audio_rest(make_recording(16000, 16000)); });
        // The worker waits for the UI thread; this loop is that UI thread.
        QTRY_COMPARE_WITH_TIMEOUT(target.field_text(), QStringLiteral("hello, world. "), 15000);
        // The field can show the text before process_audio_rest has returned. The join makes the
        // counters below final and ends the thread's use of pipeline, which it holds by reference.
        worker.join();
        QCOMPARE(env.pill.errors.load(), 0);
        QCOMPARE(env.pill.ready.load(), 1);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("hello, world. "));
    }

    void each_application_gets_the_chord_it_pastes_with() {
        struct Case {
            const char* executable;
            platform::PasteChord chord;
            bool primary;
        };
        // The window title is the same in all cases, so only the executable can decide the chord.
        // An empty path, an unknown application, gets plain Ctrl+V.
        for (const Case& c :
             {Case{"/usr/bin/xterm", platform::PasteChord::shift_insert, true},
              Case{"/usr/libexec/gnome-terminal-server", platform::PasteChord::ctrl_shift_v, false},
              Case{"/usr/bin/kitty", platform::PasteChord::ctrl_shift_v, false},
              Case{"/usr/bin/gedit", platform::PasteChord::ctrl_v, false},
              Case{"", platform::PasteChord::ctrl_v, false}}) {
            // The path makes the text differ from case to case, so text left by the case before
            // cannot satisfy the clipboard check.
            const QString text = QStringLiteral("into ") + QLatin1String(c.executable);
            platform::FakePlatform fake;
            fake.set_foreground({c.executable, "a window"});
            UiDispatcher dispatcher(nullptr);
            ClipboardPaster paster(dispatcher, fake);
            const auto target = paster.paste_to_target(text.toStdString());
            QCOMPARE(fake.paste_chords.load(), 1);
            QVERIFY2(fake.last_chord.load() == c.chord, c.executable);
            QCOMPARE(target.process, std::string(c.executable));
            QCOMPARE(QGuiApplication::clipboard()->text(), text);
            // Shift+Insert in xterm inserts the primary selection, not the clipboard, so the text
            // has to be in both.
            if (c.primary) {
                QCOMPARE(QGuiApplication::clipboard()->text(QClipboard::Selection), text);
            }
        }
    }

    void no_keys_are_sent_where_they_would_vanish() {
        // Each round sets exactly one of the two flags: true gives no_focus alone, false gives
        // input_blocked alone. Either must be enough for a refusal.
        for (const bool no_focus : {true, false}) {
            platform::FakePlatform fake;
            platform::ForegroundWindowInfo info;
            info.process_path = "/usr/bin/editor";
            info.no_focus = no_focus;
            info.input_blocked = !no_focus;
            fake.set_foreground(info);
            UiDispatcher dispatcher(nullptr);
            ClipboardPaster paster(dispatcher, fake);
            // The refusal is an exception, yet the text is already on the clipboard by then, so
            // the user can still paste it by hand.
            QVERIFY_THROWS_EXCEPTION(pipeline::PasteRefused, paster.paste_to_target("kept text"));
            QCOMPARE(fake.paste_chords.load(), 0);
            QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("kept text"));
        }
    }

    void the_platforms_own_offer_sees_the_targets_fetch_and_a_new_copy() {
        auto offer = platform_->offer_clipboard_text("offered text", false);
        QVERIFY(offer != nullptr);
        // A fetch before the chord (a clipboard manager) does not count.
        QCOMPARE(xclip_out(), QStringLiteral("offered text"));
        QVERIFY(!offer->wait_fetched(std::chrono::milliseconds(200)));
        offer->start_counting();
        // wait_fetched blocks this thread, so the fetch that it waits for has to come from another
        // one.
        std::thread fetch([&] { fetched_ = xclip_out(); });
        QVERIFY(offer->wait_fetched(std::chrono::seconds(20)));
        fetch.join();
        QCOMPARE(fetched_, QStringLiteral("offered text"));
        QVERIFY(!offer->replaced());

        // Without -o, xclip reads its input and becomes the new clipboard owner. It reads to the
        // end of input, so the write channel must be closed before waiting for it to finish.
        QProcess copy;
        copy.start(QStringLiteral("xclip"),
                   {QStringLiteral("-selection"), QStringLiteral("clipboard")});
        QVERIFY(copy.waitForStarted());
        copy.write("the user's own copy");
        copy.closeWriteChannel();
        QVERIFY(copy.waitForFinished());
        QTRY_VERIFY_WITH_TIMEOUT(offer->replaced(), 10'000);
        // A fetch was seen earlier, but after the replacement the answer is no. Zero milliseconds
        // asks for the present state without waiting.
        QVERIFY(!offer->wait_fetched(std::chrono::milliseconds(0)));
    }

  private:
    // Blocks for up to 20 seconds without running the event loop, so an offer read from the test's
    // own thread must be served from elsewhere. After a timeout it returns what has arrived,
    // perhaps nothing.
    static QString xclip_out() {
        QProcess p;
        p.start(QStringLiteral("xclip"),
                {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
        p.waitForFinished(20'000);
        return QString::fromUtf8(p.readAllStandardOutput());
    }

    // Written by the fetch thread and read only after its join, so it needs no lock.
    QString fetched_;
    std::unique_ptr<platform::Platform> platform_;
};

}  // namespace tavaro::test

QTEST_MAIN(tavaro::test::ClipboardPasterTest)
#include "clipboard_paster_test.moc"
