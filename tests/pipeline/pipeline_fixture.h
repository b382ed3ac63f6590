/*
 * Gives pipeline tests their fakes, canned server answers, audio helpers and a ready environment.
 * A test sets answers on the environment's server, runs a pipeline built from its dependency
 * bundle or a single service built from its account, and then reads back what came out: pasted
 * texts, pill counters, telemetry events, log lines and the requests the server saw. The fakes
 * lock or use atomics where they record, so a worker thread can report while the test thread
 * reads. Whatever is built from the environment must be gone before the environment is destroyed.
 */
#pragma once

// A dictation pipeline wired to real services: the proxy server and the auth
// service are one local test server, the session is the real account code
// over a settings store in a temporary data directory. Only the pill and the
// paste, which need a window system, are fakes; telemetry is recorded as the
// pipeline hands it over.

#include <sndfile.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "account/account.h"
#include "core/data_dir.h"
#include "core/diagnostic_log.h"
#include "core/settings_store.h"
#include "core/ui_dispatcher.h"
#include "net/proxy_server.h"
#include "pipeline/dictation_pipeline.h"
#include "pipeline/paster.h"
#include "pipeline/pill_port.h"
#include "pipeline/recording.h"
#include "platform/c_file_name.h"
#include "platform/fake/fake_platform.h"
#include "support/log_lines.h"
#include "support/temp_dir.h"
#include "support/test_http_server.h"
#include "textfix/corrections_store.h"

namespace tavaro::test {

class FakePill final : public pipeline::PillPort {
  public:
    void set_ready() override { ready++; }
    void flash_error() override { errors++; }
    void flash_rate_limit() override { rate_limits++; }
    void show_notice(pipeline::Notice notice) override {
        std::lock_guard lock(mutex_);
        notices_.push_back(notice);
    }
    // Returns a copy made under the lock, so a test can walk it while further notices arrive.
    std::vector<pipeline::Notice> notices() {
        std::lock_guard lock(mutex_);
        return notices_;
    }

    std::atomic<int> ready{0};
    std::atomic<int> errors{0};
    std::atomic<int> rate_limits{0};

  private:
    std::mutex mutex_;
    std::vector<pipeline::Notice> notices_;
};

// Records what would be pasted; fails the first `failures` attempts.
class FakePaster final : public pipeline::Paster {
  public:
    // An attempt is counted before it can fail. With failures = 1 the first call throws and the
    // second succeeds, leaving attempts at 2 and one text in pasted.
    void paste(const std::string& text) override {
        std::lock_guard lock(mutex_);
        ++attempts;
        if (failures > 0) {
            --failures;
            throw std::runtime_error("clipboard is held by another application");
        }
        pasted.push_back(text);
    }
    std::vector<std::string> texts() {
        std::lock_guard lock(mutex_);
        return pasted;
    }

    // Set this before the pipeline starts: paste() changes these public fields under the lock, but
    // direct access from a test takes none. texts() is the locked way to read the result.
    int failures = 0;
    int attempts = 0;
    std::vector<std::string> pasted;

  private:
    std::mutex mutex_;
};

struct TelemetryEvent {
    std::string event;
    std::string details;
    // Lets a test compare a whole vector of events in one EXPECT_EQ.
    bool operator==(const TelemetryEvent&) const = default;
};

class TelemetryLog {
  public:
    // The returned function keeps a pointer to this log, so the log must outlive every copy of it.
    pipeline::TelemetrySender sender() {
        return [this](const std::string& event, const std::string& details) {
            std::lock_guard lock(mutex_);
            events_.push_back({event, details});
        };
    }
    std::vector<TelemetryEvent> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }

  private:
    std::mutex mutex_;
    std::vector<TelemetryEvent> events_;
};

inline std::string stt_en_answer(const std::string& text, const std::string& language = "english",
                                 double no_speech_prob = 0.01) {
    return nlohmann::json{
        {"transcript", text}, {"language", language}, {"no_speech_prob", no_speech_prob}}
        .dump();
}

inline std::string stt_answer(const std::string& text) {
    return nlohmann::json{{"transcript", text}}.dump();
}

// The extra braces around the message make "choices" an array of one object, so the text sits at
// choices[0].message.content.
inline std::string chat_answer(const std::string& content) {
    return nlohmann::json{
        {"choices", {{{"message", {{"role", "assistant"}, {"content", content}}}}}}}
        .dump();
}

// A recording of `samples` samples at `rate`, in blocks of 1024 like the
// microphone's, every sample `level` unless `fill` says otherwise.
inline pipeline::Recording make_recording(std::size_t samples, int rate, float level = 0.5f,
                                          std::string context = "general") {
    pipeline::Recording r;
    r.sample_rate = rate;
    r.target_context = std::move(context);
    // The last block holds what is left: 2500 samples give blocks of 1024, 1024 and 452. Zero
    // samples give a recording with no blocks.
    for (std::size_t at = 0; at < samples; at += 1024) {
        r.frames.emplace_back(std::min<std::size_t>(1024, samples - at), level);
    }
    return r;
}

struct DecodedWav {
    SF_INFO info{};
    std::vector<float> samples;
};

// Reads a WAV file's bytes back with libsndfile.
inline DecodedWav decode_wav(const std::string& bytes, const std::filesystem::path& scratch) {
    // libsndfile is given a path here, so the bytes go through a scratch file that is removed at
    // the end. Calls running at the same time need different paths.
    write_file(scratch, bytes);
    DecodedWav out;
    SNDFILE* f = sf_open(platform::c_file_name(scratch).c_str(), SFM_READ, &out.info);
    if (f == nullptr) {
        // There is no handle after a failed open; passing null asks libsndfile for the reason of
        // that last failure.
        throw std::runtime_error(std::string("not a sound file: ") + sf_strerror(nullptr));
    }
    // A frame is one sample per channel, so 100 stereo frames need 200 floats. The read below
    // counts in frames, not floats.
    out.samples.resize(static_cast<std::size_t>(out.info.frames * out.info.channels));
    sf_readf_float(f, out.samples.data(), out.info.frames);
    sf_close(f);
    std::filesystem::remove(scratch);
    return out;
}

class PipelineEnv {
  public:
    PipelineEnv()
        : paths(DataPaths::in(dir.path())),
          settings(paths.settings_path, protector),
          account(account::AccountConfig{server.url(), "anon-key", server.url()}, settings,
                  dispatcher, [this] { reauth_dialogs++; }),
          corrections(paths.corrections_path) {
        std::filesystem::create_directories(paths.audio_debug_dir);
        set_log_file(paths.log_path);
        // Starts signed in with an hour left on the token, so requests carry "token-0" without a
        // renewal first.
        settings.set("auth_token", "token-0");
        settings.set("refresh_token", "refresh-0");
        settings.set("token_expires_at", now() + 3600);
        // A renewal hands out different tokens, so a test can tell from the Authorization header
        // whether one took place.
        server.answer("/auth/v1/token?grant_type=refresh_token",
                      {200, R"({"access_token":"token-1","refresh_token":"refresh-1",)"
                            R"("expires_in":3600})"});
    }

    // The pill and paster are passed as abstract interfaces, so the bundle refers to this
    // environment's own objects and must not outlive it.
    pipeline::PipelineDeps deps() {
        return pipeline::PipelineDeps{account.proxy(),
                                      account.token_source(),
                                      telemetry.sender(),
                                      pill,
                                      paster,
                                      settings,
                                      corrections,
                                      paths,
                                      std::chrono::milliseconds(100)};
    }

    std::vector<std::string> log_lines() const { return test::log_lines(paths.log_path); }
    bool logged(const std::string& line) const { return test::logged(paths.log_path, line); }
    bool logged_prefix(const std::string& prefix) const {
        return test::logged_prefix(paths.log_path, prefix);
    }

    // Declaration order matters: members are built from top to bottom and destroyed in reverse.
    // The account's constructor uses the server's address, the settings and the dispatcher, and
    // the settings need the paths and the protector, so each stands above its user.
    TestHttpServer server;
    TempDir dir;
    DataPaths paths;
    platform::FakeTokenProtector protector;
    SettingsStore settings;
    UiDispatcher dispatcher;
    std::atomic<int> reauth_dialogs{0};
    account::Account account;
    textfix::CorrectionsStore corrections;
    FakePill pill;
    FakePaster paster;
    TelemetryLog telemetry;

  private:
    static std::int64_t now() {
        return std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }
};

}  // namespace tavaro::test
