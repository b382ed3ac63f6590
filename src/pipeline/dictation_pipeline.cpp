#include "pipeline/dictation_pipeline.h"

#include <ctime>
#include <exception>
#include <utility>
#include <vector>

#include "core/diagnostic_log.h"
#include "core/settings_store.h"
#include "pipeline/audio_chunks.h"
#include "pipeline/log_text.h"
#include "pipeline/polisher.h"
#include "pipeline/speech_to_text.h"
#include "pipeline/stt_rules.h"
#include "pipeline/wav_file.h"
#include "textfix/corrections_store.h"
#include "textfix/fillers.h"
#include "textfix/foreign_script.h"
#include "textfix/indian_numbers.h"
#include "textfix/punctuation.h"

namespace tavaro::pipeline {
namespace {

std::string _local_timestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    char buf[32] = {};
    if (localtime_r(&now, &tm) != nullptr) {
        std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &tm);
    }
    return buf;
}

}  // namespace

DictationPipeline::DictationPipeline(PipelineDeps deps) : _deps(std::move(deps)) {}

std::thread DictationPipeline::start_worker(Recording recording) {
    return std::thread(
        [this, rec = std::move(recording)]() mutable { _process_audio_rest(std::move(rec)); });
}

void DictationPipeline::_telemetry(const std::string& event, const std::string& details) noexcept {
    try {
        if (_deps.send_telemetry) {
            _deps.send_telemetry(event, std::string(first_chars(details, 128)));
        }
    } catch (...) {
        // Telemetry is fire-and-forget; it never changes a run's ending.
    }
}

void DictationPipeline::_save_debug_copy(std::span<const float> audio, int sample_rate) noexcept {
    try {
        const auto path = _deps.paths.AUDIO_DEBUG_DIR / (_local_timestamp() + ".wav");
        write_float_wav(path, audio, sample_rate);
        _log("Debug audio saved: " + path.string());
    } catch (...) {
        // The debug copy is a convenience; the dictation goes on without it.
    }
}

void DictationPipeline::_process_audio_rest(Recording recording) noexcept {
    bool flashed = false;
    try {
        _log("Processing audio via REST");
        const Recording snapshot = std::move(recording);
        if (_deps.cancel_requested.load()) {
            _deps.pill.set_ready();
            return;
        }
        if (snapshot.frames.empty()) {
            _log("Skipped: audio_frames empty");
            _telemetry("audio_empty", "");
            _deps.pill.set_ready();
            return;
        }
        std::vector<float> audio;
        try {
            audio = _join_frames(snapshot.frames);
        } catch (const std::exception& e) {
            _log(std::string("Skipped: audio_frames concatenate error: ") + e.what());
            _deps.pill.set_ready();
            return;
        }
        // Compared in single precision, the samples' own type, so a peak of
        // exactly 0.06 passes.
        const float peak = _peak_level(audio);
        if (peak < QUIET_THRESHOLD) {
            const std::string energy = fixed_decimals(peak, 4);
            _log("Skipped: audio too quiet (energy=" + energy + ")");
            _telemetry("audio_quiet", "energy=" + energy);
            _deps.pill.set_ready();
            return;
        }
        _save_debug_copy(audio, snapshot.sample_rate);

        const std::string mode_type = _deps.settings.get_string("mode_type", "clean");
        if (mode_type == "translate") {
            flashed = _translate_route(audio, snapshot);
        } else {
            flashed = _transcribe_route(audio, snapshot, mode_type);
        }
    } catch (const std::exception& e) {
        // Only a failure outside both routes' own handling gets here.
        _log(std::string("_process_audio_rest error: ") + e.what());
    } catch (...) {
        _log("_process_audio_rest error: unknown failure");
    }
    if (!flashed) {
        try {
            _deps.pill.set_ready();
        } catch (...) {
            // The pill's watchdog still returns it to ready.
        }
    }
}

bool DictationPipeline::_transcribe_route(std::span<const float> audio, const Recording& recording,
                                          const std::string& mode_type) {
    try {
        _log("Routing to Groq whisper-large-v3");
        SpeechToText stt(_deps.proxy, _deps.tokens, _deps.paths.AUDIO_TMP);
        const auto first = stt._call_groq_stt(audio, recording.sample_rate);
        std::string text = first.text;
        if (text.empty()) {
            return false;
        }
        const std::string& language = first.language;
        const bool indic = _is_indic_language(language);
        if (indic) {
            const std::string code(_sarvam_language_code(language));
            _log("Indic language [" + language + "] \u2014 re-running via Sarvam (" + code + ")");
            std::string second =
                stt._call_sarvam_stt(audio, recording.sample_rate, "transcribe", code);
            if (!second.empty()) {
                text = std::move(second);
            }
        }
        text = textfix::_apply_punctuation_commands(text);

        Polisher polisher(_deps.proxy, _deps.tokens, _deps.send_telemetry, _deps.pill,
                          _deps.corrections);
        const bool foreign = textfix::_has_foreign_script(text);
        if (indic || foreign) {
            if (foreign) {
                _log("Foreign script detected [" + language + "] \u2014 romanizing directly");
            }
            text = polisher._romanize(text);
        }
        if (mode_type == "transcribe") {
            text = _deps.corrections._apply_corrections(
                textfix::_format_indian_numbers(textfix::_strip_fillers(text)));
        } else {
            text = polisher.polish_text(text, recording.target_context, "clean");
        }
        return _paste(std::move(text), Route::non_translate);
    } catch (const std::exception& e) {
        const std::string description = e.what();
        _log("_process_audio_rest error (non-translate): " + description);
        _telemetry("rest_error", description);
        _deps.pill.flash_error();
        return true;
    }
}

bool DictationPipeline::_translate_route(std::span<const float> audio, const Recording& recording) {
    try {
        SpeechToText stt(_deps.proxy, _deps.tokens, _deps.paths.AUDIO_TMP);
        std::string text = stt._call_sarvam_translate(audio, recording.sample_rate);
        if (text.empty()) {
            return false;
        }
        text = textfix::_apply_punctuation_commands(text);
        Polisher polisher(_deps.proxy, _deps.tokens, _deps.send_telemetry, _deps.pill,
                          _deps.corrections);
        text = polisher.polish_text(text, recording.target_context, "translate");
        return _paste(std::move(text), Route::translate);
    } catch (const std::exception& e) {
        const std::string description = e.what();
        _log("REST error: " + description);
        _telemetry("rest_error", description);
        _deps.pill.flash_error();
        return true;
    }
}

bool DictationPipeline::_paste(std::string text, Route route) {
    // Consecutive dictations stay apart.
    text += ' ';
    if (_deps.cancel_requested.load()) {
        return false;
    }
    constexpr int attempts = 3;
    for (int attempt = 1;; ++attempt) {
        try {
            _deps.paster.paste(text);
            return false;
        } catch (const std::exception& e) {
            if (attempt < attempts) {
                std::this_thread::sleep_for(_deps.paste_retry_delay);
                continue;
            }
            const std::string description = e.what();
            _log((route == Route::translate ? "Paste error (translate path): "
                                            : "Paste error (non-translate path): ") +
                 description);
            _telemetry("paste_error", description);
            _deps.pill.flash_error();
            return true;
        }
    }
}

}  // namespace tavaro::pipeline
