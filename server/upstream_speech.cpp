/*
 * Turns a speech request into a multipart form, posts it through an UpstreamClient and picks the
 * fields of an SttAnswer out of the JSON reply. One backend uses its own configured model and asks
 * for verbose output, from which it also works out a no-speech figure; the other passes the
 * caller's model, language_code and mode along. Both share the helpers for the file part and for
 * optional strings, and both treat a reply without its transcript string as a 502 UpstreamError.
 */
#include "server/upstream_speech.h"

#include <algorithm>
#include <cctype>

namespace tavaro::server {

namespace {

httplib::MultipartFormData file_part(const SttRequest& r) {
    return {"file", r.audio, r.filename.empty() ? "input.wav" : r.filename,
            r.content_type.empty() ? "audio/wav" : r.content_type};
}

// A missing member and one of another type, such as null, both give an empty string, so an
// optional field cannot make the whole answer fail.
std::string string_member(const nlohmann::json& j, const char* name) {
    const auto it = j.find(name);
    return (it != j.end() && it->is_string()) ? it->get<std::string>() : std::string();
}

}  // namespace

UpstreamTranscription::UpstreamTranscription(UpstreamClient client, std::string model)
    : client_(std::move(client)), model_(std::move(model)) {}

SttAnswer UpstreamTranscription::transcribe(const SttRequest& request) {
    httplib::MultipartFormDataItems items = {
        file_part(request),
        {"model", model_, "", ""},
        {"response_format", "verbose_json", "", ""},
        {"temperature", "0", "", ""},
    };
    // The field is left out rather than sent empty, which leaves the upstream to detect the
    // language itself.
    if (!request.language.empty()) {
        items.push_back({"language", request.language, "", ""});
    }
    const nlohmann::json j = client_.post_multipart("/audio/transcriptions", items);
    // contains() has to come first: operator[] on a const json must not be given a key that is
    // absent. A reply that is not an object also ends here, as contains() is then false.
    if (!j.contains("text") || !j["text"].is_string()) {
        throw UpstreamError(502, "the upstream transcription has no text");
    }
    SttAnswer a;
    a.transcript = j["text"].get<std::string>();
    a.language = string_member(j, "language");
    // The unsigned char parameter matters, because std::tolower is undefined for the negative
    // values a plain char can hold. "English" becomes "english".
    std::transform(a.language.begin(), a.language.end(), a.language.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // One figure for the chunk: the segments' probabilities weighted by their
    // length, so a short pause between sentences does not condemn the rest.
    double weighted = 0.0, total = 0.0;
    if (const auto segs = j.find("segments"); segs != j.end() && segs->is_array()) {
        for (const auto& s : *segs) {
            if (!s.is_object() || !s.contains("no_speech_prob") ||
                !s["no_speech_prob"].is_number()) {
                continue;
            }
            double len = 1.0;
            if (s.contains("start") && s.contains("end") && s["start"].is_number() &&
                s["end"].is_number()) {
                // The lower bound keeps a segment of zero or reversed length at a small positive
                // weight. A segment without usable times weighs 1.0 instead.
                len = std::max(0.01, s["end"].get<double>() - s["start"].get<double>());
            }
            // For example, 4 s at 0.1 and 1 s at 0.9 give (0.4 + 0.9) / 5 = 0.26, where a plain
            // mean would say 0.5.
            weighted += len * s["no_speech_prob"].get<double>();
            total += len;
        }
    }
    // With no usable segment total stays 0, and the answer reports 0.0 instead of dividing by
    // zero.
    a.no_speech_prob = total > 0.0 ? weighted / total : 0.0;
    return a;
}

FormForwardingSpeech::FormForwardingSpeech(UpstreamClient client) : client_(std::move(client)) {}

SttAnswer FormForwardingSpeech::transcribe(const SttRequest& request) {
    const httplib::MultipartFormDataItems items = {
        file_part(request),
        {"model", request.model, "", ""},
        {"language_code", request.language_code, "", ""},
        {"mode", request.mode, "", ""},
    };
    // The path is empty, so the client's base URL has to name the endpoint itself.
    const nlohmann::json j = client_.post_multipart("", items);
    if (!j.contains("transcript") || !j["transcript"].is_string()) {
        throw UpstreamError(502, "the upstream speech service answered without a transcript");
    }
    SttAnswer a;
    a.transcript = j["transcript"].get<std::string>();
    a.language = string_member(j, "language_code");
    return a;
}

}  // namespace tavaro::server
