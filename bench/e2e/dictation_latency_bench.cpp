// Stop to text in the target, the wait a user feels after a dictation: the
// release build of tavaro under the private X server, the virtual
// microphone fed recorded speech, the real tavaro-server with its offline
// speech engine, and a separate target application whose field receives the
// text. Each dictation is a Toggle press, the speech played into the
// microphone, and a second press; the clock runs from the start of the
// second press (xdotool included, as the hotkey benchmark counts it) to the
// target reporting the new text.
//
// Both ways of sending the speech are measured in the same run: chunks sent
// while the user speaks (the default) and every chunk sent after the stop
// (the developer setting incremental_upload off). Figures are printed, never
// judged: median and 95th percentile per speech length and way.
//
// Needs the X server and the virtual microphone: bench/e2e/run-dictation.sh
// starts both and runs this. Options: --runs N (default 10), --lengths
// 1.6,5,30 (seconds of speech), --ways live,after, --speech-model NAME (the
// server's Whisper model, default the one it ships with, pulled into the
// tests' model cache by run-dictation.sh; none: pocketsphinx).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QtTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "platform/target_process.h"
#include "server/server_process.h"
#include "support/temp_dir.h"

using namespace tavaro;
using Clock = std::chrono::steady_clock;
using test::spin_until;

namespace {

// The account is created on the bench's own server in main; the same address goes into the app's
// settings as the signed-in user.
constexpr char kEmail[] = "bench@example.in";
constexpr char kPassword[] = "bench password 1";
// dictate() takes a pill wider than this as the sign that recording has begun.
constexpr int kPillBaseWidth = 78;

// Speech of about the given length: sentences with the pauses a speaker
// makes between them, slowed or sped up by sox to the exact length.
const std::map<double, std::string> kTexts = {
    {1.6, "Please call me tomorrow."},
    {5.0,
     "Please send the report to the whole team. We will discuss it at the meeting on "
     "Monday."},
    {30.0,
     "Good morning everyone. I wanted to give you a short update on the project. The first "
     "part of the work is finished, and the results look good. We tested the new design with "
     "twenty users last week. Most of them found it easier to use than the old one. There "
     "are still a few problems with the search page. It is too slow when the list is long. "
     "The team is working on a fix, and it should be ready by Friday. After that, we will "
     "start on the second part. I will send the full plan tomorrow. Please read it before "
     "our next meeting. If you have any questions, call me or write to me. Thank you all "
     "for your help."},
};

// Runs a shell command and returns what it wrote to standard output. `ok` becomes true only for
// exit status 0; a pipe that can't be opened gives an empty string and false. Without `ok` a
// failure shows only in the output.
std::string sh(const std::string& command, bool* ok = nullptr) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) {
            out.append(buf, n);
        }
        const int rc = pclose(p);
        if (ok != nullptr) {
            *ok = rc == 0;
        }
    } else if (ok != nullptr) {
        *ok = false;
    }
    return out;
}

// A 16 kHz mono WAV of `text` lasting exactly `seconds`.
std::filesystem::path make_speech(const std::filesystem::path& dir, double seconds,
                                  const std::string& text) {
    const auto raw = dir / ("raw_" + std::to_string(seconds) + ".wav");
    const auto out = dir / ("speech_" + std::to_string(seconds) + ".wav");
    bool ok = false;
    sh("espeak-ng -v en-us -s 160 -w '" + raw.string() + "' '" + text + "'", &ok);
    if (!ok) {
        throw std::runtime_error("espeak-ng failed (scripts/setup --tests installs it)");
    }
    const double length = std::stod(sh("soxi -D '" + raw.string() + "'"));
    char tempo[32];
    std::snprintf(tempo, sizeof tempo, "%.4f", length / seconds);
    sh("sox '" + raw.string() + "' -r 16000 -c 1 -b 16 '" + out.string() + "' tempo -s " + tempo +
           " trim 0 " + std::to_string(seconds),
       &ok);
    if (!ok) {
        throw std::runtime_error("sox failed (scripts/setup --tests installs it)");
    }
    return out;
}

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Takes the vector by value because it sorts it. The rank is rounded to the nearest index: with 10
// values p = 0.5 gives 4.5 + 0.5, index 5, and p = 0.95 gives 8.55 + 0.5, index 9, the largest.
// `v` must not be empty, since size() - 1 would wrap; main checks this before each call.
double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v.at(std::min(at, v.size() - 1));
}

std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, sep);) {
        // Empty items are dropped, so "1.6,,5" gives two lengths and not an empty string that stod
        // would reject.
        if (!item.empty()) {
            out.push_back(item);
        }
    }
    return out;
}

// The app with a signed-in session, Toggle on F9, Transform, and
// incremental_upload as asked.
class App {
  public:
    // The settings file is written before the process starts, so the app comes up signed in, past
    // onboarding and with the wanted way of sending. The expiry is set 3000 s ahead of this
    // moment.
    App(const test::ServerProcess& server, const nlohmann::json& tokens, bool live) {
        const nlohmann::json settings = {
            {"onboarding_completed", true},
            {"auth_token", tokens.value("access_token", "")},
            {"refresh_token", tokens.value("refresh_token", "")},
            {"token_expires_at", static_cast<std::int64_t>(std::time(nullptr)) + 3000},
            {"user_email", kEmail},
            {"mode", "Toggle"},
            {"mode_type", "clean"},
            {"incremental_upload", live},
        };
        test::write_file(app_.settings_path(), settings.dump());
        if (!app_.start(server.url(), "")) {
            throw std::runtime_error("tavaro did not start");
        }
    }
    // The window is looked up on demand and its id kept once found, as it may not exist yet when
    // the first call comes. No window or no geometry gives 0, which is below kPillBaseWidth, so a
    // caller that waits for a wider pill keeps waiting.
    int pill_width() {
        if (pill_.isEmpty()) {
            pill_ = test::find_window(app_.pid(), QStringLiteral("^Tavaro$"));
        }
        const auto g = pill_.isEmpty() ? std::nullopt : test::window_geometry(pill_);
        return g ? g->width : 0;
    }
    test::AppProcess& process() { return app_; }

  private:
    test::AppProcess app_;
    QString pill_;
};

// The result of one dictation: the time from just before the second press until its text was seen,
// and the text it added to the field.
struct Dictation {
    double latency_ms = 0;
    std::string text;
};

// Performs one full cycle of press, speech, press and wait for the text. It returns nothing if a
// step fails, and main then leaves that run out of the figures.
std::optional<Dictation> dictate(App& app, test::TargetProcess& target,
                                 const std::filesystem::path& speech) {
    // Both are taken before the first press: the line count separates new reports from those of
    // earlier dictations, and the field's text is later cut from the front of the new one.
    const auto lines_before = target.lines().size();
    const QString before = target.field_text();
    // Waiting for the pill to widen makes sure the recording runs before the speech plays;
    // otherwise its first words could be missed.
    if (!test::xdotool({QStringLiteral("key"), QStringLiteral("F9")}) ||
        !spin_until([&] { return app.pill_width() > kPillBaseWidth; }, 5000)) {
        std::fprintf(stderr, "the recording did not start\n");
        return std::nullopt;
    }
    if (!test::speak_into_microphone(speech.string())) {
        std::fprintf(stderr, "paplay failed\n");
        return std::nullopt;
    }
    const auto stop = Clock::now();
    QProcess press;
    // start() doesn't wait for xdotool to exit, so the loop below is already watching the target
    // while the key press is under way.
    press.start(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("F9")});
    std::optional<Clock::time_point> arrived;
    QString text;
    QElapsedTimer waited;
    waited.start();
    while (!arrived && waited.elapsed() < 60'000) {
        const QStringList lines = target.lines();
        // Each pass scans again from the first line added since the start and stops at the first
        // "text:" line; mid(5) drops that prefix.
        for (auto i = static_cast<qsizetype>(lines_before); i < lines.size(); ++i) {
            if (lines[i].startsWith(QStringLiteral("text:"))) {
                arrived = Clock::now();
                text = lines[i].mid(5);
                break;
            }
        }
        // Keeps Qt's events flowing between two looks at the target, for about 1 ms at most, so
        // that polling adds little to the measured time.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    // Destroying a QProcess that still runs would kill it, so xdotool gets time to end. The
    // arrival time is already stored, so this wait and the pause below don't count.
    press.waitForFinished(5000);
    if (!arrived) {
        std::fprintf(stderr, "no text arrived within 60 s\n");
        return std::nullopt;
    }
    // Back to ready (the pill's thinking look ends) before the next press.
    QTest::qWait(1200);
    // The field keeps every dictation; this one is what was added.
    if (text.startsWith(before)) {
        // With "One." in the field before and "One. Two." after, " Two." remains, and trimmed()
        // removes the space in front.
        text = text.mid(before.size());
    }
    return Dictation{ms(*arrived - stop), text.trimmed().toStdString()};
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication qapp(argc, argv);
    int runs = 10;
    std::vector<double> lengths = {1.6, 5.0, 30.0};
    std::vector<std::string> ways = {"live", "after"};
    std::string speech_model = "openai/whisper-base";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const std::string value = argv[i + 1];
        if (flag == "--runs") {
            runs = std::max(1, std::atoi(value.c_str()));
        } else if (flag == "--lengths") {
            lengths.clear();
            for (const auto& l : split(value, ',')) {
                lengths.push_back(std::stod(l));
            }
        } else if (flag == "--ways") {
            ways = split(value, ',');
        } else if (flag == "--speech-model") {
            speech_model = value;
        }
    }
    if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("PULSE_SERVER")) {
        std::fprintf(stderr,
                     "needs the X server and the virtual microphone "
                     "(bench/e2e/run-dictation.sh)\n");
        return 2;
    }
    try {
        test::TempDir dir;
        std::map<double, std::filesystem::path> speech;
        for (const double l : lengths) {
            const auto it = kTexts.lower_bound(l - 0.01);
            speech[l] = make_speech(dir.path(), l,
                                    it == kTexts.end() ? kTexts.rbegin()->second : it->second);
        }

        const std::string data = (dir / "server").string();
        test::ServerProcess server(
            {"--data", data, "--models-dir", TAVARO_TEST_MODELS, "--speech-model", speech_model});
        std::printf("speech engine: %s\n",
                    speech_model == "none" ? "pocketsphinx" : speech_model.c_str());
        const auto added = test::run_server_command({"--data", data, "user", "add", kEmail},
                                                    std::string(kPassword) + "\n");
        if (added.status != 0) {
            throw std::runtime_error("user add failed: " + added.err);
        }
        auto cli = server.client();
        const auto signed_in = cli.Post(
            "/auth/v1/token?grant_type=password", {{"apikey", "tavaro-local-development-anon-key"}},
            nlohmann::json{{"email", kEmail}, {"password", kPassword}}.dump(), "application/json");
        if (!signed_in || signed_in->status != 200) {
            throw std::runtime_error("sign-in failed: " + test::describe(signed_in));
        }
        const auto tokens = nlohmann::json::parse(signed_in->body);

        test::TargetProcess target(QStringLiteral("Notes"));
        if (!target.wait_ready()) {
            throw std::runtime_error("the target application never got the focus");
        }

        std::printf("stop -> text in the target, ms (%d runs each, after one warm-up)\n", runs);
        std::printf("%-8s %-7s %9s %9s %9s %9s  %s\n", "speech", "sending", "median", "p95", "min",
                    "max", "last text");
        std::map<std::pair<double, std::string>, std::vector<double>> figures;
        for (const auto& way : ways) {
            App app(server, tokens, way == "live");
            if (!spin_until([&] { return server.log().find("GET /health") != std::string::npos; },
                            30'000)) {
                throw std::runtime_error("tavaro never pinged the server:\n" +
                                         app.process().output());
            }
            QTest::qWait(500);
            for (const double l : lengths) {
                std::vector<double>& v = figures[{l, way}];
                std::string last;
                for (int r = 0; r <= runs; ++r) {
                    const auto d = dictate(app, target, speech[l]);
                    if (!d) {
                        continue;
                    }
                    if (r > 0) {
                        v.push_back(d->latency_ms);
                    }
                    last = d->text;
                }
                if (v.empty()) {
                    std::printf("%-8.1f %-7s no dictation arrived\n", l, way.c_str());
                    continue;
                }
                std::string shown = last.size() > 60 ? "..." + last.substr(last.size() - 57) : last;
                std::printf("%-8.1f %-7s %9.0f %9.0f %9.0f %9.0f  %s\n", l, way.c_str(),
                            percentile(v, 0.5), percentile(v, 0.95),
                            *std::min_element(v.begin(), v.end()),
                            *std::max_element(v.begin(), v.end()), shown.c_str());
                std::fflush(stdout);
            }
            if (!qEnvironmentVariableIsEmpty("TAVARO_BENCH_LOG")) {
                for (const auto& line : app.process().log_lines()) {
                    std::fprintf(stderr, "  app: %s\n", line.c_str());
                }
            }
        }
        if (!qEnvironmentVariableIsEmpty("TAVARO_BENCH_LOG")) {
            std::fprintf(stderr, "%s\n", server.log().c_str());
        }
        std::printf("\nside by side (median / p95, ms):\n");
        for (const double l : lengths) {
            std::printf("  %4.1f s speech:", l);
            for (const auto& way : ways) {
                const auto& v = figures[{l, way}];
                if (!v.empty()) {
                    std::printf("  %s %6.0f / %6.0f", way.c_str(), percentile(v, 0.5),
                                percentile(v, 0.95));
                }
            }
            std::printf("\n");
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "benchmark failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
