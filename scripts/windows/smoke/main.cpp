// Calls each library of the Windows SDK once and shows a Qt window, printing
// one line per library; exits non-zero if any of them misbehaves.

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <curl/curl.h>
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pa_win_wasapi.h>
#include <pcre2.h>
#include <portaudio.h>
#include <sndfile.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int failures = 0;

void report(const char* library, bool ok, const std::string& what) {
    std::printf("%-10s %s %s\n", library, ok ? "ok  " : "FAIL", what.c_str());
    std::fflush(stdout);
    if (!ok)
        ++failures;
}

void check_curl() {
    const std::string version = curl_version();
    // Schannel is what makes HTTPS work without shipping a CA bundle.
    report("curl",
           version.starts_with("libcurl/7.88.1") && version.find("Schannel") != std::string::npos,
           version);
}

void check_pcre2() {
    // Letters and digits outside ASCII only match with UTF and UCP, and the
    // JIT must have compiled the pattern for pcre2_jit_match to be allowed.
    const char* pattern = R"(^(\p{L}+) (\d+)$)";
    const std::string subject = "Größe ४२";
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                                     PCRE2_UTF | PCRE2_UCP, &error, &offset, nullptr);
    if (!code) {
        report("pcre2", false, "compile error " + std::to_string(error));
        return;
    }
    const int jit = pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    size_t jit_size = 0;
    pcre2_pattern_info(code, PCRE2_INFO_JITSIZE, &jit_size);
    pcre2_match_data* match = pcre2_match_data_create_from_pattern(code, nullptr);
    const int rc = jit == 0 ? pcre2_jit_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()),
                                              subject.size(), 0, 0, match, nullptr)
                            : -1;
    std::string word, number;
    if (rc == 3) {
        const PCRE2_SIZE* v = pcre2_get_ovector_pointer(match);
        word = subject.substr(v[2], v[3] - v[2]);
        number = subject.substr(v[4], v[5] - v[4]);
    }
    char version[64] = {};
    char target[128] = {};
    pcre2_config(PCRE2_CONFIG_VERSION, version);
    pcre2_config(PCRE2_CONFIG_JITTARGET, target);
    report("pcre2", jit == 0 && jit_size > 0 && word == "Größe" && number == "४२",
           std::string(version) + ", JIT " + target + " (" + std::to_string(jit_size) +
               " bytes), matched '" + word + "' '" + number + "'");
    pcre2_match_data_free(match);
    pcre2_code_free(code);
}

void check_sndfile() {
    const std::string version = sf_version_string();
    SF_INFO wav{};
    wav.samplerate = 16000;
    wav.channels = 1;
    wav.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    const bool wav_ok = sf_format_check(&wav) != 0;
    report("sndfile", version == "libsndfile-1.2.0" && wav_ok,
           version + (wav_ok ? ", 16 kHz PCM-16 WAV supported" : ", 16 kHz PCM-16 WAV rejected"));
}

void check_portaudio() {
    const PaError init = Pa_Initialize();
    if (init != paNoError) {
        report("portaudio", false, std::string("Pa_Initialize: ") + Pa_GetErrorText(init));
        return;
    }
    const int devices = Pa_GetDeviceCount();
    std::string apis;
    for (PaHostApiIndex i = 0; i < Pa_GetHostApiCount(); ++i) {
        const PaHostApiInfo* info = Pa_GetHostApiInfo(i);
        apis += std::string(apis.empty() ? "" : ", ") + info->name + " (" +
                std::to_string(info->deviceCount) + ")";
    }
    // The three host APIs the build enables start even without a sound card
    // (Wine with no audio driver lists them with 0 devices). WASAPI is the one
    // that needs the patch; its own function only links when it is built in.
    const bool all_apis = Pa_HostApiTypeIdToHostApiIndex(paMME) >= 0 &&
                          Pa_HostApiTypeIdToHostApiIndex(paWASAPI) >= 0 &&
                          Pa_HostApiTypeIdToHostApiIndex(paWDMKS) >= 0;
    const bool wasapi_answers = PaWasapi_GetDeviceRole(0) != paHostApiNotFound;
    const PaError term = Pa_Terminate();
    report("portaudio", devices >= 0 && all_apis && wasapi_answers && term == paNoError,
           std::string(Pa_GetVersionText()) + ", " + std::to_string(devices) +
               " devices; host APIs: " + apis);
}

void check_json() {
    const auto j = nlohmann::json::parse(R"({"text": "Grüße", "n": [1, 2, 3]})");
    report("json", j.at("text") == "Grüße" && j.at("n").size() == 3 && j.at("n")[2] == 3,
           std::string("nlohmann-json ") + std::to_string(NLOHMANN_JSON_VERSION_MAJOR) + "." +
               std::to_string(NLOHMANN_JSON_VERSION_MINOR) + "." +
               std::to_string(NLOHMANN_JSON_VERSION_PATCH) + ", parsed " + j.dump());
}

}  // namespace

int main(int argc, char** argv) {
    // QApplication takes "-platform NAME" out of argv, so look first.
    QString platform = "windows";
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0)
            platform = argv[i + 1];
    }

    check_curl();
    check_pcre2();
    check_sndfile();
    check_portaudio();
    check_json();

    QApplication app(argc, argv);
    // Under Wine the default font loses the '-' glyph; DejaVu draws everything.
    app.setFont(QFont("DejaVu Sans", 12));
    QLabel label("Tavaro SDK smoke - Größe ४२");
    label.setStyleSheet("QLabel { background: #ff8000; color: black; padding: 20px; }");
    label.resize(400, 120);
    label.show();

    // Read the window back from the screen: only pixels that went through
    // Wine's GDI to the X server count, not the widget's own backing store.
    QElapsedTimer clock;
    clock.start();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWindow* window = label.windowHandle();
        if (window && window->isExposed()) {
            const QImage shot = label.screen()->grabWindow(label.winId()).toImage();
            const QColor centre = shot.isNull() ? QColor() : shot.pixelColor(10, shot.height() / 2);
            if (centre == QColor(0xff, 0x80, 0x00)) {
                const QSize screen = label.screen()->size();
                report("qt", QGuiApplication::platformName() == platform,
                       std::string("Qt ") + qVersion() + ", platform " +
                           QGuiApplication::platformName().toStdString() + ", window " +
                           std::to_string(shot.width()) + "x" + std::to_string(shot.height()) +
                           " drawn on a " + std::to_string(screen.width()) + "x" +
                           std::to_string(screen.height()) + " screen in " +
                           std::to_string(clock.elapsed()) + " ms");
                app.quit();
                return;
            }
        }
        if (clock.elapsed() > 30000) {
            report("qt", false,
                   std::string("window not drawn within 30 s (exposed: ") +
                       (window && window->isExposed() ? "yes" : "no") + ")");
            app.quit();
        }
    });
    poll.start(50);
    app.exec();
    return failures == 0 ? 0 : 1;
}
