// A whole dictation into another application under the X server of
// scripts/test: the run's text reaches the focused text field of a separate
// process through the clipboard and a synthetic Ctrl+V.
#include <QClipboard>
#include <QGuiApplication>
#include <QtTest>
#include <memory>
#include <thread>

#include "app/clipboard_paster.h"
#include "pipeline/dictation_pipeline.h"
#include "pipeline/pipeline_fixture.h"
#include "platform/platform.h"
#include "platform/target_process.h"

namespace tavaro::test {

class ClipboardPasterTest final : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(qEnvironmentVariableIsSet("DISPLAY"), "needs the X server of scripts/test");
        platform_ = platform::create_platform();
    }

    void a_dictation_lands_in_the_focused_field_of_another_process() {
        TargetProcess target(QStringLiteral("Dictation target"));
        QVERIFY(target.wait_ready());

        PipelineEnv env;
        env.settings.set("mode_type", "transcribe");
        env.server.answer("/stt-en", {200, stt_en_answer("hello comma world full stop")});
        ClipboardPaster paster(env.dispatcher, *platform_);
        const auto deps = env.deps();
        const pipeline::PipelineDeps real{deps.proxy,
                                          deps.tokens,
                                          deps.send_telemetry,
                                          deps.pill,
                                          paster,
                                          deps.settings,
                                          deps.corrections,
                                          deps.paths,
                                          deps.cancel_requested,
                                          deps.paste_retry_delay};
        pipeline::DictationPipeline pipeline(real);

        std::thread worker(
            [&pipeline] { pipeline.process_audio_rest(make_recording(16000, 16000)); });
        // The worker waits for the UI thread; this loop is that UI thread.
        QTRY_COMPARE_WITH_TIMEOUT(target.field_text(), QStringLiteral("hello, world. "), 15000);
        worker.join();
        QCOMPARE(env.pill.errors.load(), 0);
        QCOMPARE(env.pill.ready.load(), 1);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("hello, world. "));
    }

  private:
    std::unique_ptr<platform::Platform> platform_;
};

}  // namespace tavaro::test

QTEST_MAIN(tavaro::test::ClipboardPasterTest)
#include "clipboard_paster_test.moc"
