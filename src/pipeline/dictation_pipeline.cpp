/*
 * Takes one finished recording through checks, speech recognition, text clean-up and the paste,
 * and notes how it ended. process_audio_rest joins the frames, stops for recordings that are
 * cancelled, empty or too quiet, then picks the translate or the non-translate route; both go on
 * to paste() once there is text. The Run object travels by reference through these steps and
 * collects the outcome, the texts and the lapsed-session flag. A route's bool says whether a
 * notice is already showing; on false the caller sets the pill ready. The record is handed over
 * last, because that moves it out of the Run.
 */
#include "pipeline/dictation_pipeline.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <exception>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "core/diagnostic_log.h"
#include "core/settings_store.h"
#include "pipeline/audio_chunks.h"
#include "pipeline/language_retry.h"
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

// Date and time joined by an underscore, fifteen characters, well within the buffer. When no local
// time is available the zeroed buffer gives an empty string.
std::string local_timestamp() {
    char buf[32] = {};
    if (const auto tm = platform::local_time(std::time(nullptr))) {
        std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &*tm);
    }
    return buf;
}

}  // namespace

// One run's own state: what the history gets, and whether its session
// lapsed during a request.
struct DictationPipeline::Run {
    DictationRecord record;
    bool recorded = false;  // the run had audio, so it is recorded
    // Shared rather than a plain member because the token callback keeps its own reference: the
    // callback is passed on to the speech and polishing objects, and a token request that fails
    // there must show up here.
    std::shared_ptr<std::atomic<bool>> lapsed = std::make_shared<std::atomic<bool>>(false);
    net::TokenSource tokens;
    CancelToken cancel;
};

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

// Moves the record out, so it must happen at most once per run: the too-quiet ending calls it and
// returns, and runs that get past that gate reach the call at the bottom. Runs that stopped before
// recorded was set leave nothing in the history.
void DictationPipeline::hand_over(Run& run) noexcept {
    if (run.recorded && deps_.recorder != nullptr) {
        deps_.recorder->record(std::move(run.record));
    }
}

void DictationPipeline::process_audio_rest(Recording recording) noexcept {
    bool flashed = false;
    Run run;
    try {
        log("Processing audio via REST");
        const Recording snapshot = std::move(recording);
        run.record.history_id = snapshot.history_id;
        run.record.sample_rate = snapshot.sample_rate;
        run.record.hotkey_style = deps_.settings.get(settings::kHotkeyStyle);
        // The token source is the one way a lapsed session shows itself.
        run.tokens = [tokens = deps_.tokens, lapsed = run.lapsed](bool forced) {
            try {
                return tokens(forced);
            } catch (...) {
                lapsed->store(true);
                throw;
            }
        };
        // Only this dictation's own cancel counts: one cancelled later,
        // while this one is recognised, is none of its business.
        run.cancel = snapshot.cancel;
        if (run.cancel.cancelled()) {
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
        // The sample count is widened to 64 bits and multiplied before the division: 40000 samples
        // at 16000 Hz give 2500 ms, where dividing first would lose the half second. A rate of
        // zero or less gives 0 instead of a division by zero.
        const auto duration = std::chrono::milliseconds(
            snapshot.sample_rate > 0
                ? static_cast<std::int64_t>(audio.size()) * 1000 / snapshot.sample_rate
                : 0);
        run.record.duration = duration;
        run.record.started_at = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
            std::chrono::system_clock::now() - duration);
        run.recorded = true;
        // Compared in single precision, the samples' own type, so a peak of
        // exactly 0.06 passes.
        const float peak = peak_level(audio);
        // A peak of 0.05 stops here, before this run makes a request. The run still counts as
        // recorded, with its audio, and is handed over on the spot because the early return skips
        // the hand-over at the end.
        if (peak < kQuietThreshold) {
            const std::string energy = fixed_decimals(peak, 4);
            log("Skipped: audio too quiet (energy=" + energy + ")");
            telemetry("audio_quiet", "energy=" + energy);
            run.record.outcome = DictationOutcome::too_quiet;
            run.record.output_mode = snapshot.output_mode.empty()
                                         ? deps_.settings.get(settings::kOutputMode)
                                         : snapshot.output_mode;
            run.record.audio = std::move(audio);
            deps_.pill.show_notice(Notice::nothing_heard);
            deps_.pill.set_ready();
            hand_over(run);
            return;
        }
        save_debug_copy(audio, snapshot.sample_rate);

        // A mode that came with the recording wins over the current setting; an empty one leaves
        // the choice to the setting. It picks the route and, within the non-translate route,
        // whether the text is polished.
        const std::string mode_type = snapshot.output_mode.empty()
                                          ? deps_.settings.get(settings::kOutputMode)
                                          : snapshot.output_mode;
        run.record.output_mode = mode_type;
        if (mode_type == "translate") {
            flashed = translate_route(audio, snapshot, run);
        } else {
            flashed = transcribe_route(audio, snapshot, mode_type, run);
        }
        // Moved only now, because both routes read the samples through a span over this vector.
        run.record.audio = std::move(audio);
    } catch (const std::exception& e) {
        // Only a failure outside both routes' own handling gets here.
        log(std::string("_process_audio_rest error: ") + e.what());
    } catch (...) {
        log("_process_audio_rest error: unknown failure");
    }
    // False covers a successful paste, a late cancel, a pass that heard nothing and a failure
    // caught above. After true the notice brings the pill back by itself.
    if (!flashed) {
        try {
            deps_.pill.set_ready();
        } catch (...) {
            // The pill's watchdog still returns it to ready.
        }
    }
    // After the paste, so recording never delays it.
    hand_over(run);
}

// Called when a pass gave no text, to tell silence from failure: no failures and no lapsed session
// means nothing was heard, and false lets the caller report that. A pass where some chunks failed
// but others gave text doesn't get here.
bool DictationPipeline::speech_failed(const std::vector<SpeechToText::Failure>& failures,
                                      Route route, Run& run) {
    if (failures.empty() && !run.lapsed->load()) {
        return false;
    }
    run.record.outcome = DictationOutcome::speech_failed;
    run.record.error =
        failures.empty() ? std::string("the session has ended") : failures.back().description;
    const bool unsupported = std::any_of(failures.begin(), failures.end(),
                                         [](const auto& f) { return f.status == 501; });
    // The order ranks the causes: a lapsed session first, then a service that answers 501 (not
    // implemented) to a translation, then the general notice, whose choice depends on whether the
    // audio is kept for a retry.
    if (run.lapsed->load()) {
        deps_.pill.show_notice(Notice::signed_out);
    } else if (route == Route::translate && unsupported) {
        deps_.pill.show_notice(Notice::translate_unavailable);
    } else {
        deps_.pill.show_notice(keeps_history() ? Notice::speech_saved : Notice::speech_failed);
    }
    return true;
}

// Shared by the handlers of both routes. An exception from a later step, such as polishing, ends
// here as well, and stt_text then keeps what was already heard.
void DictationPipeline::fail_speech(const std::string& description, Run& run) {
    run.record.outcome = DictationOutcome::speech_failed;
    run.record.error = description;
    deps_.pill.show_notice(keeps_history() ? Notice::speech_saved : Notice::speech_failed);
}

void DictationPipeline::tell_rate_limit(const Polisher& polisher) {
    // Once per run, however many of its pieces were refused.
    if (polisher.rate_limited()) {
        deps_.pill.flash_rate_limit();
    }
}

bool DictationPipeline::keeps_history() const {
    return deps_.recorder != nullptr && deps_.recorder->keeps_history();
}

bool DictationPipeline::transcribe_route(std::span<const float> audio, const Recording& recording,
                                         const std::string& mode_type, Run& run) {
    try {
        log("Routing to Groq whisper-large-v3");
        // Made even when the live upload does the first pass: the language retry and the Indic
        // pass below still send the recording through it.
        SpeechToText stt(deps_.proxy, run.tokens);
        const auto& live = recording.live;
        const bool live_used =
            live && live->serves(LiveUpload::Pass::english, recording.sample_rate);
        auto first = live_used ? live->finish_english(audio)
                               : stt.transcribe_english(audio, recording.sample_rate);
        // The live upload has a token source and a lapsed flag of its own, so its flag is carried
        // over before speech_failed looks at the run.
        if (live_used && live->session_lapsed()) {
            run.lapsed->store(true);
        }
        if (first.text.empty()) {
            if (speech_failed(live_used ? live->failures() : stt.failures(), Route::non_translate,
                              run)) {
                return true;
            }
            run.record.outcome = DictationOutcome::empty;
            deps_.pill.show_notice(Notice::nothing_heard);
            return false;
        }
        // Comes before the Indic check, because a retry may change the language that decides it.
        first = keep_to_chosen_languages(stt, audio, recording.sample_rate, std::move(first),
                                         deps_.settings.get(settings::kLanguages));
        std::string text = first.text;
        const std::string& language = first.language;
        const bool indic = is_indic_language(language);
        if (indic) {
            const std::string code(indic_language_code(language));
            log("Indic language [" + language + "] \u2014 re-running via Sarvam (" + code + ")");
            std::string second =
                stt.transcribe_indic(audio, recording.sample_rate, "transcribe", code);
            // An empty second pass keeps the first one's text, so the run still has something to
            // paste.
            if (!second.empty()) {
                text = std::move(second);
            }
        }
        run.record.stt_text = text;
        text = textfix::apply_punctuation_commands(text);

        Polisher polisher(deps_.proxy, run.tokens, deps_.send_telemetry, deps_.corrections);
        const bool foreign = textfix::has_foreign_script(text);
        if (indic || foreign) {
            if (foreign) {
                log("Foreign script detected [" + language + "] \u2014 romanizing directly");
            }
            text = polisher.romanize(text);
        }
        // Applied from the inside out: fillers go first, then numbers are formatted, and the
        // corrections come last, so neither of the other steps can alter what they put in.
        if (mode_type == "transcribe") {
            text = deps_.corrections.apply_corrections(
                textfix::format_indian_numbers(textfix::strip_fillers(text)));
        } else {
            text = polisher.polish_text(text, recording.target_context, "clean");
            tell_rate_limit(polisher);
        }
        return paste(std::move(text), Route::non_translate, run);
    } catch (const std::exception& e) {
        const std::string description = e.what();
        log("_process_audio_rest error (non-translate): " + description);
        telemetry("rest_error", description);
        fail_speech(description, run);
        return true;
    }
}

bool DictationPipeline::translate_route(std::span<const float> audio, const Recording& recording,
                                        Run& run) {
    try {
        SpeechToText stt(deps_.proxy, run.tokens);
        const auto& live = recording.live;
        const bool live_used =
            live && live->serves(LiveUpload::Pass::translate, recording.sample_rate);
        std::string text = live_used ? live->finish_translation(audio)
                                     : stt.translate_to_english(audio, recording.sample_rate);
        if (live_used && live->session_lapsed()) {
            run.lapsed->store(true);
        }
        if (text.empty()) {
            // The failures must come from whichever object made the requests: when the live upload
            // was used, this stt has sent nothing, and its empty list would make a failed pass
            // look like silence.
            if (speech_failed(live_used ? live->failures() : stt.failures(), Route::translate,
                              run)) {
                return true;
            }
            run.record.outcome = DictationOutcome::empty;
            deps_.pill.show_notice(Notice::nothing_heard);
            return false;
        }
        run.record.stt_text = text;
        text = textfix::apply_punctuation_commands(text);
        Polisher polisher(deps_.proxy, run.tokens, deps_.send_telemetry, deps_.corrections);
        text = polisher.polish_text(text, recording.target_context, "translate");
        tell_rate_limit(polisher);
        return paste(std::move(text), Route::translate, run);
    } catch (const std::exception& e) {
        const std::string description = e.what();
        log("REST error: " + description);
        telemetry("rest_error", description);
        fail_speech(description, run);
        return true;
    }
}

bool DictationPipeline::paste(std::string text, Route route, Run& run) {
    // Set before the length and cancel checks, so a text that is not pasted is still in the
    // record, and before the trailing blank is added.
    run.record.final_text = text;
    // Fast speech is some 20 characters a second, 60 bytes in an Indian
    // script; an answer far beyond that is not what was said (a broken or
    // hostile service), and typed into a terminal it would run line after line.
    constexpr std::size_t kMaxBytesPerSecond = 200;
    constexpr std::size_t kMinLimit = 1000;
    // Rounded up to whole seconds: 2.5 s counts as 3, or 600 bytes, so the floor of 1000 applies,
    // while 25 s allows 5000. The floor decides up to 5 s, which leaves room for short recordings.
    const auto seconds = static_cast<std::size_t>(
        std::chrono::ceil<std::chrono::seconds>(run.record.duration).count());
    if (text.size() > std::max(kMinLimit, seconds * kMaxBytesPerSecond)) {
        run.record.outcome = DictationOutcome::paste_failed;
        run.record.error = "not pasted: " + std::to_string(text.size()) +
                           " bytes of text is too long for " + std::to_string(seconds) +
                           " s of speech";
        log("Paste skipped: " + run.record.error);
        deps_.pill.show_notice(Notice::too_long_to_paste);
        return true;
    }
    // Consecutive dictations stay apart.
    text += ' ';
    // Checked this late because recognition and polishing take time, and a cancel or close() may
    // have arrived meanwhile. Returning false sends the pill to ready without a notice.
    if (run.cancel.cancelled() || closing_.load()) {
        run.record.outcome = DictationOutcome::cancelled;
        return false;
    }
    constexpr int kAttempts = 3;
    // The loop has no end condition and leaves through a return: after a paste, a refusal or the
    // third failure. With the default delay of 100 ms, three failed attempts wait 200 ms in all.
    for (int attempt = 1;; ++attempt) {
        bool refused = false;
        std::string description;
        try {
            const PasteTarget target = deps_.paster.paste_to_target(text);
            run.record.outcome = DictationOutcome::pasted;
            run.record.target_process = target.process;
            run.record.target_title = target.title;
            return false;
        } catch (const PasteRefused& e) {
            // Trying again would send the keys into the same void.
            refused = true;
            description = e.what();
        } catch (const std::exception& e) {
            description = e.what();
        }
        if (!refused && attempt < kAttempts) {
            std::this_thread::sleep_for(deps_.paste_retry_delay);
            continue;
        }
        log((route == Route::translate ? "Paste error (translate path): "
                                       : "Paste error (non-translate path): ") +
            description);
        telemetry("paste_error", description);
        run.record.outcome = DictationOutcome::paste_failed;
        run.record.error = description;
        deps_.pill.show_notice(Notice::paste_failed);
        return true;
    }
}

}  // namespace tavaro::pipeline
