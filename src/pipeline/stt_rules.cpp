/*
 * Holds the rules applied to the service's answers: which texts to drop, how to join the rest and
 * which language a whole recording counts as. Language names are looked up in one table after
 * ASCII lower-casing, and the yes/no test goes through the same lookup as the code, so the two
 * cannot disagree. The functions change no shared state, so pool threads may call them at the same
 * time.
 */
#include "pipeline/stt_rules.h"

#include <algorithm>

#include "textfix/utf8.h"

namespace tavaro::pipeline {
namespace {

// The language names the service reports are ASCII.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // Bytes outside A to Z, including those of multi-byte characters, pass through unchanged.
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

}  // namespace

// Several names may share a code: "or", "oriya" and "odia" all give "od-IN". A new row means
// raising the size here and in kIndicLangs, both in the header and in this file.
const std::array<IndicLanguage, 28> kIndicLanguageCodes = {{
    {"hi", "hi-IN"},     {"hindi", "hi-IN"},   {"mr", "mr-IN"},      {"marathi", "mr-IN"},
    {"ta", "ta-IN"},     {"tamil", "ta-IN"},   {"te", "te-IN"},      {"telugu", "te-IN"},
    {"kn", "kn-IN"},     {"kannada", "kn-IN"}, {"ml", "ml-IN"},      {"malayalam", "ml-IN"},
    {"bn", "bn-IN"},     {"bengali", "bn-IN"}, {"gu", "gu-IN"},      {"gujarati", "gu-IN"},
    {"pa", "pa-IN"},     {"punjabi", "pa-IN"}, {"or", "od-IN"},      {"oriya", "od-IN"},
    {"odia", "od-IN"},   {"ur", "ur-IN"},      {"urdu", "ur-IN"},    {"ne", "ne-IN"},
    {"nepali", "ne-IN"}, {"si", "si-LK"},      {"sinhala", "si-LK"}, {"sinhalese", "si-LK"},
}};

const std::array<std::string_view, 28> kIndicLangs = [] {
    std::array<std::string_view, 28> names{};
    // Copied row by row from the table, so the two lists cannot drift apart.
    for (std::size_t i = 0; i < names.size(); ++i) {
        names[i] = kIndicLanguageCodes[i].name;
    }
    return names;
}();

std::string_view indic_language_code(std::string_view language) {
    const std::string lower = ascii_lower(language);
    for (const auto& entry : kIndicLanguageCodes) {
        if (entry.name == lower) {
            return entry.language_code;
        }
    }
    return {};
}

bool is_indic_language(std::string_view language) {
    return !indic_language_code(language).empty();
}

std::string hallucination_key(std::string_view text) {
    std::string key = textfix::utf8_lower(textfix::to_valid_utf8(text));
    // "Thanks for watching!." becomes "thanks for watching". The loop stops at the first other
    // character, so a "?" or a trailing space stays.
    while (!key.empty() && (key.back() == '.' || key.back() == '!' || key.back() == ',')) {
        key.pop_back();
    }
    return key;
}

bool is_real_speech(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    const std::string key = hallucination_key(text);
    // The whole text has to match, so a sentence that merely contains "subscribe" is kept.
    return std::find(kHallucinations.begin(), kHallucinations.end(), key) == kHallucinations.end();
}

std::string join_chunk_texts(const std::vector<std::string>& texts) {
    std::string joined;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) {
            joined += ' ';
        }
        joined += texts[i];
    }
    return std::string(textfix::trim_space(textfix::to_valid_utf8(joined)));
}

// An Indian language wins over an earlier one of another kind: "english", "hindi" gives "hindi".
// The name is returned as the service spelled it.
std::string pick_language(const std::vector<std::string>& languages) {
    for (const auto& language : languages) {
        if (is_indic_language(language)) {
            return language;
        }
    }
    for (const auto& language : languages) {
        if (!language.empty()) {
            return language;
        }
    }
    return {};
}

}  // namespace tavaro::pipeline
