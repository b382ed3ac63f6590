#pragma once

#include <atomic>
#include <chrono>
#include <span>
#include <string>

#include "core/data_dir.h"
#include "net/proxy_server.h"
#include "pipeline/dictation_record.h"
#include "pipeline/paster.h"
#include "pipeline/pill_port.h"
#include "pipeline/recording.h"
#include "pipeline/services.h"
#include "pipeline/speech_to_text.h"

namespace tavaro {
class SettingsStore;
}
namespace tavaro::textfix {
class CorrectionsStore;
}

namespace tavaro::pipeline {

class Polisher;

// What a dictation run needs from the rest of the application. Everything
// referenced here outlives every run.
struct PipelineDeps {
    const net::ProxyServer& proxy;
    net::TokenSource tokens;         // the access token, renewed when forced
    TelemetrySender send_telemetry;  // fire-and-forget
    PillPort& pill;                  // posts to the UI thread itself
    Paster& paster;
    SettingsStore& settings;  // mode_type, read once per run
    const textfix::CorrectionsStore& corrections;
    DataPaths paths;
    // The wait between two paste attempts.
    std::chrono::milliseconds paste_retry_delay{100};
    // Where finished runs are recorded; none: nowhere.
    DictationRecorder* recorder = nullptr;
};

// The dictation pipeline: one finished recording in, the recognised, cleaned
// or polished text pasted into the focused application out. Each recording
// gets a worker of its own; runs may overlap and share nothing but the
// services in PipelineDeps.
class DictationPipeline final {
  public:
    static constexpr float kQuietThreshold = 0.06f;

    explicit DictationPipeline(PipelineDeps deps);
    DictationPipeline(const DictationPipeline&) = delete;
    DictationPipeline& operator=(const DictationPipeline&) = delete;

    // The body of the worker: runs to one of its endings and always leaves
    // the pill to return to ready, directly or through the error flash.
    // Nothing escapes it.
    void process_audio_rest(Recording recording) noexcept;

    // The application is closing: no run pastes from now on (each ends as
    // cancelled and is still recorded). Any thread.
    void close() noexcept { closing_.store(true); }

  private:
    enum class Route { non_translate, translate };
    struct Run;

    // Both routes return true when the run already showed a notice or
    // flashed the error, which then returns the pill to ready by itself.
    bool transcribe_route(std::span<const float> audio, const Recording& recording,
                          const std::string& mode_type, Run& run);
    bool translate_route(std::span<const float> audio, const Recording& recording, Run& run);
    bool paste(std::string text, Route route, Run& run);
    // Ends a run whose speech pass produced nothing because its requests
    // failed; true when that is so.
    bool speech_failed(const std::vector<SpeechToText::Failure>& failures, Route route, Run& run);
    void fail_speech(const std::string& description, Run& run);
    void hand_over(Run& run) noexcept;
    // The raw text went out where the model refused: the pill says why.
    void tell_rate_limit(const Polisher& polisher);
    bool keeps_history() const;
    void save_debug_copy(std::span<const float> audio, int sample_rate) noexcept;
    void telemetry(const std::string& event, const std::string& details) noexcept;

    PipelineDeps deps_;
    std::atomic<bool> closing_{false};
};

}  // namespace tavaro::pipeline
