#include "pipeline/dictation_pipeline.h"

#include <ctime>
#include <exception>
#include <thread>
#include <utility>
#include <vector>

#include "core/diagnostic_log.h"
#include "core/settings_store.h"
#include "pipeline/audio_chunks.h"
#include "pipeline/live_upload.h"
#include "pipeline/log_text.h"
#include "pipeline/polisher.h"
#include "pipeline/speech_to_text.h"
#include "pipeline/stt_rules.h"
#include "pipeline/wav_file.h"
#include "platform/local_time.h"
#include "textfix/corrections_store.h"
#include "textfix/fillers.h"
#include "textfix/foreign_script.h"
#include "textfix/indian_numbers.h"
#include "textfix/punctuation.h"

namespace tavaro::pipeline {
namespace {

std::string local_timestamp() {
    char buf[32] = {};
    if (const auto tm = platform::local_time(std::time(nullptr))) {
        std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &*tm);
    }
    return buf;
}

}  // namespace

DictationPipeline::DictationPipeline(PipelineDeps deps) : deps_(std::move(deps)) {}

void DictationPipeline::telemetry(const std::string& event, const std::string& details) noexcept {
    try {
        if (deps_.send_telemetry) {
            deps_.send_telemetry(event, std::string(first_chars(details, 128)));
        }
    } catch (...) {
        // Telemetry is fire-and-forget; it never changes a run's ending.
    }
}

void DictationPipeline::save_debug_copy(std::span<const float> audio, int sample_rate) noexcept {
    try {
        const auto path = deps_.paths.audio_debug_dir / (local_timestamp() + ".wav");
        write_float_wav(path, audio, sample_rate);
        log("Debug audio saved: " + path.string());
    } catch (...) {
        // The debug copy is a convenience; the dictation goes on without it.
    }
}

void DictationPipeline::process_audio_rest(Recording recording) noexcept {
    bool flashed = false;
    try {
        log("Processing audio via REST");
        const Recording snapshot = std::move(recording);
        if (deps_.cancel_requested.load()) {
            deps_.pill.set_ready();
            return;
        }
        if (snapshot.frames.empty()) {
            log("Skipped: audio_frames empty");
            telemetry("audio_empty", "");
            deps_.pill.set_ready();
            return;
        }
        std::vector<float> audio;
        try {
            audio = join_frames(snapshot.frames);
        } catch (const std::exception& e) {
            log(std::string("Skipped: audio_frames concatenate error: ") + e.what());
            deps_.pill.set_ready();
            return;
        }
        // Compared in single precision, the samples' own type, so a peak of
        // exactly 0.06 passes.
        const float peak = peak_level(audio);
        if (peak < kQuietThreshold) {
            const std::string energy = fixed_decimals(peak, 4);
            log("Skipped: audio too quiet (energy=" + energy + ")");
            telemetry("audio_quiet", "energy=" + energy);
            deps_.pill.set_ready();
            return;
        }
        save_debug_copy(audio, snapshot.sample_rate);

        const std::string mode_type = deps_.settings.get(settings::kOutputMode);
        if (mode_type == "translate") {
            flashed = translate_route(audio, snapshot);
        } else {
            flashed = transcribe_route(audio, snapshot, mode_type);
        }
    } catch (const std::exception& e) {
        // Only a failure outside both routes' own handling gets here.
        log(std::string("_process_audio_rest error: ") + e.what());
    } catch (...) {
        log("_process_audio_rest error: unknown failure");
    }
    if (!flashed) {
        try {
            deps_.pill.set_ready();
        } catch (...) {
            // The pill's watchdog still returns it to ready.
        }
    }
}

bool DictationPipeline::transcribe_route(std::span<const float> audio, const Recording& recording,
                                         const std::string& mode_type) {
    try {
        log("Routing to Groq whisper-large-v3");
        SpeechToText stt(deps_.proxy, deps_.tokens);
        const auto& live = recording.live;
        const auto first = live && live->serves(LiveUpload::Pass::english, recording.sample_rate)
                               ? live->finish_english(audio)
                               : stt.transcribe_english(audio, recording.sample_rate);
        std::string text = first.text;
        if (text.empty()) {
            return false;
        }
        const std::string& language = first.language;
        const bool indic = is_indic_language(language);
        if (indic) {
            const std::string code(indic_language_code(language));
            log("Indic language [" + language + "] \u2014 re-running via Sarvam (" + code + ")");
            std::string second =
                stt.transcribe_indic(audio, recording.sample_rate, "transcribe", code);
            if (!second.empty()) {
                text = std::move(second);
            }
        }
        text = textfix::apply_punctuation_commands(text);

        Polisher polisher(deps_.proxy, deps_.tokens, deps_.send_telemetry, deps_.pill,
                          deps_.corrections);
        const bool foreign = textfix::has_foreign_script(text);
        if (indic || foreign) {
            if (foreign) {
                log("Foreign script detected [" + language + "] \u2014 romanizing directly");
            }
            text = polisher.romanize(text);
        }
        if (mode_type == "transcribe") {
            text = deps_.corrections.apply_corrections(
                textfix::format_indian_numbers(textfix::strip_fillers(text)));
        } else {
            text = polisher.polish_text(text, recording.target_context, "clean");
        }
        return paste(std::move(text), Route::non_translate);
    } catch (const std::exception& e) {
        const std::string description = e.what();
        log("_process_audio_rest error (non-translate): " + description);
        telemetry("rest_error", description);
        deps_.pill.flash_error();
        return true;
    }
}

bool DictationPipeline::translate_route(std::span<const float> audio, const Recording& recording) {
    try {
        SpeechToText stt(deps_.proxy, deps_.tokens);
        const auto& live = recording.live;
        std::string text = live && live->serves(LiveUpload::Pass::translate, recording.sample_rate)
                               ? live->finish_translation(audio)
                               : stt.translate_to_english(audio, recording.sample_rate);
        if (text.empty()) {
            return false;
        }
        text = textfix::apply_punctuation_commands(text);
        Polisher polisher(deps_.proxy, deps_.tokens, deps_.send_telemetry, deps_.pill,
                          deps_.corrections);
        text = polisher.polish_text(text, recording.target_context, "translate");
        return paste(std::move(text), Route::translate);
    } catch (const std::exception& e) {
        const std::string description = e.what();
        log("REST error: " + description);
        telemetry("rest_error", description);
        deps_.pill.flash_error();
        return true;
    }
}

bool DictationPipeline::paste(std::string text, Route route) {
    // Consecutive dictations stay apart.
    text += ' ';
    if (deps_.cancel_requested.load()) {
        return false;
    }
    constexpr int kAttempts = 3;
    for (int attempt = 1;; ++attempt) {
        try {
            deps_.paster.paste(text);
            return false;
        } catch (const std::exception& e) {
            if (attempt < kAttempts) {
                std::this_thread::sleep_for(deps_.paste_retry_delay);
                continue;
            }
            const std::string description = e.what();
            log((route == Route::translate ? "Paste error (translate path): "
                                           : "Paste error (non-translate path): ") +
                description);
            telemetry("paste_error", description);
            deps_.pill.flash_error();
            return true;
        }
    }
}

}  // namespace tavaro::pipeline
