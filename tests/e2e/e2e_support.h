#pragma once

// What the end-to-end suites share: waiting with the event loop running,
// running xdotool and other tools, reading WAV uploads, and the tavaro
// binary as a separate process with its own data folder.
#include <QElapsedTimer>
#include <QProcess>
#include <QtTest>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/log_lines.h"
#include "support/temp_dir.h"

namespace tavaro::test {

template <typename Pred>
bool spin_until(Pred done, int timeout_ms = 20'000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < timeout_ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qWait(20);
    }
    return done();
}

inline QString run(const QString& program, const QStringList& args, bool* ok = nullptr,
                   int timeout_ms = 30'000) {
    QProcess p;
    p.start(program, args);
    const bool finished = p.waitForFinished(timeout_ms);
    if (ok != nullptr) {
        *ok = finished && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

inline bool xdotool(const QStringList& args) {
    bool ok = false;
    run(QStringLiteral("xdotool"), args, &ok);
    return ok;
}

struct WavInfo {
    int channels = 0;
    int rate = 0;
    double seconds = 0;
};

inline std::uint32_t le(const std::string& b, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        v = (v << 8) | static_cast<unsigned char>(b.at(at + static_cast<std::size_t>(i)));
    }
    return v;
}

// The format and length of a RIFF WAV; nullopt when it is not one.
inline std::optional<WavInfo> wav_info(const std::string& b) {
    if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) {
        return std::nullopt;
    }
    WavInfo info;
    int bits = 0;
    for (std::size_t at = 12; at + 8 <= b.size();) {
        const std::string id = b.substr(at, 4);
        const std::uint32_t size = le(b, at + 4, 4);
        if (id == "fmt " && at + 24 <= b.size()) {
            info.channels = static_cast<int>(le(b, at + 10, 2));
            info.rate = static_cast<int>(le(b, at + 12, 4));
            bits = static_cast<int>(le(b, at + 22, 2));
        } else if (id == "data" && info.rate > 0 && info.channels > 0 && bits > 0) {
            info.seconds = static_cast<double>(size) / (info.channels * (bits / 8)) / info.rate;
            return info;
        }
        at += 8 + size + (size & 1);
    }
    return std::nullopt;
}

// Writes `sentence` spoken by espeak-ng to a WAV file; `args` go before
// the file name (voice, speed).
inline bool write_speech(const std::string& path, const QString& sentence,
                         const QStringList& args = {}) {
    bool ok = false;
    run(QStringLiteral("espeak-ng"),
        args + QStringList{QStringLiteral("-w"), QString::fromStdString(path), sentence}, &ok);
    return ok;
}

// Plays a WAV file into the virtual microphone of scripts/test; returns once
// it has been played.
inline bool speak_into_microphone(const std::string& path) {
    bool ok = false;
    // Playing takes as long as the speech, which may be longer than a
    // tool is otherwise given.
    run(QStringLiteral("paplay"),
        {QStringLiteral("--device=micsink"), QString::fromStdString(path)}, &ok, 120'000);
    return ok;
}

// A window's place and size on the screen.
struct WindowGeometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The first visible window of process `pid` whose title matches `title`
// (a regular expression); empty when there is none.
inline QString find_window(qint64 pid, const QString& title) {
    const QString ids =
        run(QStringLiteral("xdotool"),
            {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"),
             QStringLiteral("--pid"), QString::number(pid), QStringLiteral("--name"), title});
    return ids.section(QLatin1Char('\n'), 0, 0).trimmed();
}

// The window's own area (inside any frame the window manager puts around
// it) on the screen. Read from xwininfo: xdotool's getwindowgeometry adds
// the offset inside the frame a second time, which puts a click into a
// framed window the height of its title bar too low.
inline std::optional<WindowGeometry> window_geometry(const QString& window) {
    const QString info = run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window});
    WindowGeometry g;
    int seen = 0;
    for (const QString& raw : info.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        const auto read = [&](const char* key, int& into) {
            if (line.startsWith(QLatin1String(key))) {
                into = line.mid(int(std::strlen(key))).trimmed().toInt();
                ++seen;
            }
        };
        read("Absolute upper-left X:", g.x);
        read("Absolute upper-left Y:", g.y);
        read("Width:", g.width);
        read("Height:", g.height);
    }
    if (seen != 4) {
        return std::nullopt;
    }
    return g;
}

// Moves the pointer to a point of a window and clicks the left button there.
inline bool click_in_window(const WindowGeometry& g, int x, int y) {
    return xdotool(
               {QStringLiteral("mousemove"), QString::number(g.x + x), QString::number(g.y + y)}) &&
           xdotool({QStringLiteral("click"), QStringLiteral("1")});
}

#ifdef TAVARO_BINARY
// The tavaro binary as a separate process with a private data folder
// ($APPDATA/Tavaro), configuration folder and home. Killed when the object
// goes away.
class AppProcess final {
  public:
    AppProcess() {
        std::filesystem::create_directories(dir_ / "appdata" / "Tavaro");
        std::filesystem::create_directories(dir_ / "config");
    }
    ~AppProcess() {
        if (app_.state() != QProcess::NotRunning) {
            app_.kill();
            app_.waitForFinished(10'000);
        }
    }
    AppProcess(const AppProcess&) = delete;
    AppProcess& operator=(const AppProcess&) = delete;

    // `server` is the proxy and auth services' address; an empty `anon_key`
    // leaves the built-in one.
    bool start(const std::string& server, const std::string& anon_key) {
        auto env = QProcessEnvironment::systemEnvironment();
        const auto dir = QString::fromStdString(dir_.path().string());
        env.insert(QStringLiteral("APPDATA"), dir + QStringLiteral("/appdata"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir + QStringLiteral("/config"));
        env.insert(QStringLiteral("HOME"), dir);
        const auto url = QString::fromStdString(server);
        env.insert(QStringLiteral("TAVARO_SERVER"), url);
        env.insert(QStringLiteral("SUPABASE_URL"), url);
        if (anon_key.empty()) {
            env.remove(QStringLiteral("SUPABASE_ANON_KEY"));
        } else {
            env.insert(QStringLiteral("SUPABASE_ANON_KEY"), QString::fromStdString(anon_key));
        }
        env.insert(QStringLiteral("TAVARO_DEBUG"), QStringLiteral("1"));
        env_ = env;
        app_.setProcessEnvironment(env);
        app_.setProgram(QStringLiteral(TAVARO_BINARY));
        app_.setProcessChannelMode(QProcess::MergedChannels);
        app_.setStandardOutputFile(dir + QStringLiteral("/app.out"));
        app_.start();
        return app_.waitForStarted(10'000);
    }

    // Starts one more copy with the same data folder and waits for it to
    // end; its exit code, or -1 when it did not end within 20 s.
    int run_second_copy(std::string& output) {
        QProcess second;
        second.setProcessEnvironment(env_);
        second.setProgram(QStringLiteral(TAVARO_BINARY));
        second.setProcessChannelMode(QProcess::MergedChannels);
        second.start();
        if (!second.waitForFinished(20'000)) {
            second.kill();
            second.waitForFinished(5'000);
            return -1;
        }
        output = second.readAll().toStdString();
        return second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -1;
    }

    qint64 pid() const { return app_.processId(); }
    bool running() const { return app_.state() != QProcess::NotRunning; }

    std::filesystem::path data_dir() const { return dir_ / "appdata" / "Tavaro"; }
    std::filesystem::path settings_path() const { return data_dir() / "settings.json"; }
    std::string output() const { return read_file(dir_ / "app.out"); }

    std::vector<std::string> log_lines() const {
        return test::log_lines(data_dir() / "streaming.log");
    }
    bool logged(const std::string& line) const {
        return test::logged(data_dir() / "streaming.log", line);
    }
    bool logged_prefix(const std::string& prefix) const {
        return test::logged_prefix(data_dir() / "streaming.log", prefix);
    }

  private:
    TempDir dir_;
    QProcess app_;
    QProcessEnvironment env_;
};
#endif

}  // namespace tavaro::test
