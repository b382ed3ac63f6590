#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavaro::pipeline {

// How a dictation ended. Every ending but `pasted` leaves the text somewhere
// other than the target, so the user has to be told and the run kept.
enum class DictationOutcome { pasted, paste_failed, speech_failed, too_quiet, empty, cancelled };

// The stored name of an outcome ("pasted", "paste failed", ...).
std::string_view outcome_name(DictationOutcome outcome);

// One finished run, as the history keeps it.
struct DictationRecord {
    // The history entry a "Transcribe again" run replaces; 0 for a new dictation.
    std::int64_t history_id = 0;
    std::chrono::system_clock::time_point started_at;
    std::chrono::milliseconds duration{0};
    std::string output_mode;
    std::string hotkey_style;
    std::string target_process;  // where the text went, when known
    std::string target_title;
    std::string stt_text;    // what the speech service heard
    std::string final_text;  // what was (or would have been) pasted, without the trailing blank
    DictationOutcome outcome = DictationOutcome::empty;
    std::string error;
    // The recording, mono, full scale -1.0 to 1.0.
    std::vector<float> audio;
    int sample_rate = 16000;
};

// Where finished runs go. Called on the dictation worker after the paste;
// an implementation hands the work to a thread of its own and returns.
class DictationRecorder {
  public:
    virtual ~DictationRecorder() = default;

    virtual void record(DictationRecord record) noexcept = 0;
    // Whether a failed run's audio will be kept for a retry (history is on).
    virtual bool keeps_history() const noexcept = 0;
};

}  // namespace tavaro::pipeline
