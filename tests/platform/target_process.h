#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QtTest>

namespace tavaro::test {

// The helper window of tests/platform/x11_target_main.cpp as a child process,
// with the lines it has printed so far.
class TargetProcess final {
  public:
    // `display` empty: the X server of the environment.
    explicit TargetProcess(const QString& title, const QString& display = {}) {
        if (!display.isEmpty()) {
            auto env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("DISPLAY"), display);
            process_.setProcessEnvironment(env);
        }
        process_.setProgram(QStringLiteral(TAVARO_X11_TARGET));
        process_.setArguments({title});
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start();
    }
    ~TargetProcess() {
        process_.kill();
        process_.waitForFinished(5000);
    }
    TargetProcess(const TargetProcess&) = delete;
    TargetProcess& operator=(const TargetProcess&) = delete;

    // Reads what the helper printed; keeps the event loop of the caller going.
    QStringList lines() {
        process_.waitForReadyRead(10);
        while (process_.canReadLine()) {
            lines_ << QString::fromUtf8(process_.readLine()).chopped(1);
        }
        return lines_;
    }
    bool wait_ready(int timeout_ms = 15000) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeout_ms) {
            if (lines().contains(QStringLiteral("ready"))) {
                return true;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return false;
    }
    // The field's text as last reported, empty when it never changed.
    QString field_text() {
        QString text;
        for (const QString& line : lines()) {
            if (line.startsWith(QStringLiteral("text:"))) {
                text = line.mid(5);
            }
        }
        return text;
    }
    qint64 pid() const { return process_.processId(); }

  private:
    QProcess process_;
    QStringList lines_;
};

}  // namespace tavaro::test
