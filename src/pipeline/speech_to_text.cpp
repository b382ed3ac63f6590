/*
 * Turns a recording into text by cutting it into chunks, posting each one as a WAV upload through
 * the proxy and joining the answers in index order. The public passes differ mainly in the worker
 * they hand to run_chunks; every worker sends through send_chunk and reads the JSON answer with
 * the field helpers below. An error in a request or its answer stops at the worker that met it,
 * which logs it, records it with note_failure and returns an empty chunk, so the other chunks
 * still count. Empty text therefore does not tell silence from a failed request; the failure list
 * does, and it keeps growing from pass to pass under its mutex.
 */
#include "pipeline/speech_to_text.h"

#include <utility>
#include <vector>

#include "core/diagnostic_log.h"
#include "net/http_client.h"
#include "pipeline/audio_chunks.h"
#include "pipeline/bounded_pool.h"
#include "pipeline/log_text.h"
#include "pipeline/stt_rules.h"
#include "pipeline/wav_file.h"
#include "textfix/control_chars.h"
#include "textfix/utf8.h"

namespace tavaro::pipeline {
namespace {

// Sent by both workers that post to kStt; the kSttEn request carries no model field.
constexpr char kIndicModel[] = "saaras:v3";

std::string trimmed(std::string_view text) {
    // The encoding is repaired before trimming, and the result is copied within the same
    // expression, so the caller never holds a view into an intermediate string.
    return std::string(textfix::trim_space(textfix::to_valid_utf8(text)));
}

// A string member of the answer, trimmed; "" when absent. Any other type
// means the answer is not what the service promises.
std::string text_field(const nlohmann::json& answer, const char* key) {
    const auto it = answer.find(key);
    if (it == answer.end()) {
        return {};
    }
    // A JSON null counts as present, not absent, so it throws here as well and the chunk is filed
    // as failed.
    if (!it->is_string()) {
        throw std::runtime_error(std::string("answer field \"") + key + "\" is not a string");
    }
    // Control characters go before the trim, so a space that stood behind one at either end is
    // still removed.
    return trimmed(textfix::strip_controls(it->get_ref<const std::string&>()));
}

// An absent number reads as 0.0, which for no_speech_prob means the chunk is kept.
double number_field(const nlohmann::json& answer, const char* key) {
    const auto it = answer.find(key);
    if (it == answer.end()) {
        return 0.0;
    }
    if (!it->is_number()) {
        throw std::runtime_error(std::string("answer field \"") + key + "\" is not a number");
    }
    return it->get<double>();
}

}  // namespace

// The proxy is held by reference and must outlive this object.
SpeechToText::SpeechToText(const net::ProxyServer& proxy, net::TokenSource tokens)
    : proxy_(proxy), tokens_(std::move(tokens)) {}

// Called from the workers' catch blocks, possibly on several pool threads at once, hence the lock.
// Errors other than an HttpError, such as a malformed answer, get status 0.
void SpeechToText::note_failure(const std::exception& e) {
    const auto* http = dynamic_cast<const net::HttpError*>(&e);
    std::lock_guard lock(failures_mutex_);
    // The History window shows it; a server's reason phrase may hold anything.
    failures_.push_back({textfix::strip_controls(e.what()), http != nullptr ? http->status() : 0});
}

// Returns a copy made under the lock, so a worker that adds a failure later cannot disturb the
// caller's list.
std::vector<SpeechToText::Failure> SpeechToText::failures() const {
    std::lock_guard lock(failures_mutex_);
    return failures_;
}

std::string SpeechToText::chunk_wav_bytes(std::span<const float> chunk, int sample_rate) {
    // Built in memory: a chunk never touches the disk, so overlapping runs
    // cannot meet in the data folder and a full disk cannot fail a dictation.
    return float_wav_bytes(chunk, sample_rate);
}

nlohmann::json SpeechToText::send_chunk(const net::ProxyEndpoint& endpoint, std::string wav_bytes,
                                        std::vector<net::FormPart> fields,
                                        std::string_view on_401) {
    std::vector<net::FormPart> parts;
    parts.reserve(fields.size() + 1);
    parts.push_back(net::FormPart::file("file", "input.wav", "audio/wav", std::move(wav_bytes)));
    for (auto& field : fields) {
        parts.push_back(std::move(field));
    }
    // The forced renewal is asked for exactly when the first answer was 401.
    const net::TokenSource tokens = [this, on_401](bool forced) {
        if (forced) {
            log(on_401);
        }
        return tokens_(forced);
    };
    const auto response = net::ProxyServer::send_with_token(
        proxy_.multipart_request(endpoint, std::move(parts)), tokens);
    // Checked before parsing, so an error status surfaces as an HTTP error with its code and not
    // as a JSON error from the error page's body.
    response.raise_for_status();
    nlohmann::json answer = response.json();
    // Looking up a key in a JSON array or plain value finds nothing, so without this check such an
    // answer would pass for an empty transcript and never reach the failure list.
    if (!answer.is_object()) {
        throw std::runtime_error("answer is not a JSON object");
    }
    return answer;
}

SpeechToText::ChunkResult SpeechToText::transcribe_english_chunk(std::size_t index,
                                                                 std::span<const float> chunk,
                                                                 int sample_rate,
                                                                 std::string_view forced_language) {
    // Built outside the try: an error here leaves the worker and is not counted as an empty chunk.
    std::string wav = chunk_wav_bytes(chunk, sample_rate);
    const std::string n = std::to_string(index);
    std::vector<net::FormPart> fields;
    if (!forced_language.empty()) {
        fields.push_back(net::FormPart::field("language", std::string(forced_language)));
    }
    try {
        const auto answer = send_chunk(net::kSttEn, std::move(wav), std::move(fields),
                                       "Groq STT 401 \u2014 refreshing token and retrying");
        std::string text = text_field(answer, "transcript");
        std::string language = text_field(answer, "language");
        const double no_speech = number_field(answer, "no_speech_prob");
        log("Groq STT chunk " + n + " [" + language + "] no_speech=" +
            fixed_decimals(no_speech, 2) + ": " + std::string(first_chars(text, 60)));
        // The comparison is strict: 0.60 is kept, 0.61 is dropped. A dropped chunk loses its
        // language too, so a guess made on noise has no say in pick_language, and it is not
        // recorded as a failure.
        if (no_speech > kNoSpeechThreshold) {
            log("Groq STT chunk " + n + ": discarding (no_speech_prob=" +
                fixed_decimals(no_speech, 2) + " \u2014 likely hallucination)");
            return {index, {}, {}};
        }
        if (!is_real_speech(text)) {
            return {index, {}, {}};
        }
        return {index, std::move(text), std::move(language)};
    } catch (const std::exception& e) {
        log("Groq STT chunk " + n + " error: " + e.what());
        note_failure(e);
        return {index, {}, {}};
    }
}

// The caller chooses mode and language code, and both are copied into the form. The result's
// language stays empty because this answer's language is not read.
SpeechToText::ChunkResult SpeechToText::do_chunk(std::size_t index, std::span<const float> chunk,
                                                 int sample_rate, std::string_view mode,
                                                 std::string_view language_code) {
    std::string wav = chunk_wav_bytes(chunk, sample_rate);
    const std::string n = std::to_string(index);
    try {
        const auto answer =
            send_chunk(net::kStt, std::move(wav),
                       {net::FormPart::field("model", kIndicModel),
                        net::FormPart::field("language_code", std::string(language_code)),
                        net::FormPart::field("mode", std::string(mode))},
                       "Sarvam STT 401 \u2014 refreshing token and retrying");
        std::string text = text_field(answer, "transcript");
        log("Sarvam STT chunk " + n + ": " + std::string(first_chars(text, 60)));
        if (!is_real_speech(text)) {
            return {index, {}, {}};
        }
        return {index, std::move(text), {}};
    } catch (const std::exception& e) {
        log("Sarvam STT chunk " + n + " error: " + e.what());
        note_failure(e);
        return {index, {}, {}};
    }
}

// Posts to the same endpoint as do_chunk, but with the mode fixed to "translate" and the language
// code to "en-IN".
SpeechToText::ChunkResult SpeechToText::transcribe_indic_chunk(std::size_t index,
                                                               std::span<const float> chunk,
                                                               int sample_rate) {
    std::string wav = chunk_wav_bytes(chunk, sample_rate);
    const std::string n = std::to_string(index);
    try {
        const auto answer = send_chunk(net::kStt, std::move(wav),
                                       {net::FormPart::field("model", kIndicModel),
                                        net::FormPart::field("language_code", "en-IN"),
                                        net::FormPart::field("mode", "translate")},
                                       "Sarvam STT 401 \u2014 refreshing token and retrying");
        std::string text = text_field(answer, "transcript");
        log("REST chunk " + n + ": " + std::string(first_chars(text, 60)));
        if (!is_real_speech(text)) {
            return {index, {}, {}};
        }
        return {index, std::move(text), {}};
    } catch (const std::exception& e) {
        log("REST Sarvam chunk " + n + " error: " + e.what());
        note_failure(e);
        return {index, {}, {}};
    }
}

namespace {

// Runs `worker` over every chunk of the recording and files the results
// under their indices.
template <class Worker>
std::vector<SpeechToText::ChunkResult> run_chunks(std::span<const float> recording, int sample_rate,
                                                  Worker&& worker) {
    const auto chunks = split_chunks(recording, sample_rate);
    // Sized before the pool starts, so each worker writes only its own slot: no lock is needed,
    // and the order in which chunks finish does not matter.
    std::vector<SpeechToText::ChunkResult> results(chunks.size());
    run_bounded(chunks.size(), SpeechToText::kMaxParallelChunks,
                [&](std::size_t i) { results[i] = worker(i, chunks[i]); });
    return results;
}

// Empty chunks keep their place in the list, so the texts "a", "" and "b" join with two spaces
// between the letters, while an empty first or last chunk leaves no trace after the trim.
std::string joined_texts(const std::vector<SpeechToText::ChunkResult>& results) {
    std::vector<std::string> texts;
    texts.reserve(results.size());
    for (const auto& r : results) {
        texts.push_back(r.text);
    }
    return join_chunk_texts(texts);
}

}  // namespace

SpeechToText::Transcript SpeechToText::transcribe_english(const AudioFrames& audio_frames,
                                                          int sample_rate) {
    if (audio_frames.empty()) {
        return {};
    }
    // The span passed on does not own its samples; this local keeps them alive until every chunk
    // is done.
    const auto recording = join_frames(audio_frames);
    return transcribe_english(std::span<const float>(recording), sample_rate);
}

SpeechToText::Transcript SpeechToText::transcribe_english(std::span<const float> recording,
                                                          int sample_rate,
                                                          std::string_view language) {
    const auto results = run_chunks(recording, sample_rate, [&](std::size_t i, auto chunk) {
        return transcribe_english_chunk(i, chunk, sample_rate, language);
    });
    // Collected in index order with "" for failed and dropped chunks, so "" followed by "english"
    // yields "english".
    std::vector<std::string> languages;
    languages.reserve(results.size());
    for (const auto& r : results) {
        languages.push_back(r.language);
    }
    return {joined_texts(results), pick_language(languages)};
}

std::string SpeechToText::transcribe_indic(const AudioFrames& audio_frames, int sample_rate,
                                           std::string_view mode, std::string_view language_code) {
    // No frames means no request and no failure entry, just empty text.
    if (audio_frames.empty()) {
        return {};
    }
    const auto recording = join_frames(audio_frames);
    return transcribe_indic(std::span<const float>(recording), sample_rate, mode, language_code);
}

std::string SpeechToText::transcribe_indic(std::span<const float> recording, int sample_rate,
                                           std::string_view mode, std::string_view language_code) {
    return joined_texts(run_chunks(recording, sample_rate, [&](std::size_t i, auto chunk) {
        return do_chunk(i, chunk, sample_rate, mode, language_code);
    }));
}

// Takes no mode or language code, since its worker fixes both.
std::string SpeechToText::translate_to_english(std::span<const float> recording, int sample_rate) {
    return joined_texts(run_chunks(recording, sample_rate, [&](std::size_t i, auto chunk) {
        return transcribe_indic_chunk(i, chunk, sample_rate);
    }));
}

}  // namespace tavaro::pipeline
