#pragma once

// Points ALSA at a private configuration whose default device is the test
// capture plugin (and a null or missing playback side). Takes effect at the
// next Pa_Initialize, so one process can walk through several devices.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace tavaro::test {

struct TestMicrophone {
    std::string rates = "16000";  // comma-separated list the device accepts
    std::string source;           // "", "ramp" or a raw s16le mono file
    int stall_after_ms = -1;      // stop delivering after this long (< 0: never)
    bool with_output = true;      // a null playback device for the chimes
    std::string also_named;       // a second device of this name, the same microphone

    TestMicrophone& accepting(std::string r) {
        rates = std::move(r);
        return *this;
    }
    TestMicrophone& playing(std::string s) {
        source = std::move(s);
        return *this;
    }
    TestMicrophone& stalling_after(int ms) {
        stall_after_ms = ms;
        return *this;
    }
    TestMicrophone& without_output() {
        with_output = false;
        return *this;
    }
    TestMicrophone& with_second_device(std::string name) {
        also_named = std::move(name);
        return *this;
    }
};

inline void use_test_microphone(const TempDir& dir, const TestMicrophone& mic) {
    const auto conf = dir / "asound.conf";
    std::string text = std::string("pcm_type.tavaro_test { lib \"") + TAVARO_TEST_PCM_PLUGIN +
                       "\" }\n"
                       "pcm.!default { type asym capture.pcm { type tavaro_test }";
    if (mic.with_output) {
        text += " playback.pcm { type null }";
    }
    text += " }\n";
    if (!mic.also_named.empty()) {
        text += "pcm." + mic.also_named +
                " { type asym capture.pcm { type tavaro_test } playback.pcm { type null } }\n";
    }
    write_file(conf, text);
    ::setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
    ::setenv("TAVARO_TEST_PCM_RATES", mic.rates.c_str(), 1);
    ::setenv("TAVARO_TEST_PCM_SOURCE", mic.source.c_str(), 1);
    ::setenv("TAVARO_TEST_PCM_STALL_AFTER_MS",
             mic.stall_after_ms < 0 ? "" : std::to_string(mic.stall_after_ms).c_str(), 1);
}

// No sound server and no microphone: ALSA's only device can play but not
// record (as on a machine without a sound server, where PortAudio lists
// nothing at all, but the same wherever the tests run).
inline void use_no_microphone(const TempDir& dir) {
    const auto conf = dir / "asound.conf";
    write_file(conf, "pcm.!default { type asym playback.pcm { type null } }\n");
    ::setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
    ::setenv("PULSE_SERVER", (dir / "no-such-socket").c_str(), 1);
}

}  // namespace tavaro::test
