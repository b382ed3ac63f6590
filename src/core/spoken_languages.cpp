/*
 * Decides whether a dictation has to be transcribed again in a language the user chose, by
 * comparing the speech service's report with a fixed table. Each row ties a code and a label to
 * the lower case names the service may report. language_to_force asks reports_language about each
 * usable choice, and that in turn finds the row through find_spoken_language. The table never
 * changes, so the lookups need no lock, and the pointers and spans they return stay valid for the
 * whole run.
 */
#include "core/spoken_languages.h"

#include <algorithm>
#include <array>

namespace tavaro {
namespace {

using Names = std::array<std::string_view, 3>;

// The speech service reports either the code or the English name; Odia and
// Sinhala have older names too.
constexpr Names kEnglish = {"en", "english", ""};
constexpr Names kHindi = {"hi", "hindi", ""};
constexpr Names kMarathi = {"mr", "marathi", ""};
constexpr Names kTamil = {"ta", "tamil", ""};
constexpr Names kTelugu = {"te", "telugu", ""};
constexpr Names kKannada = {"kn", "kannada", ""};
constexpr Names kMalayalam = {"ml", "malayalam", ""};
constexpr Names kBengali = {"bn", "bengali", ""};
constexpr Names kGujarati = {"gu", "gujarati", ""};
constexpr Names kPunjabi = {"pa", "punjabi", ""};
constexpr Names kOdia = {"or", "odia", "oriya"};
constexpr Names kUrdu = {"ur", "urdu", ""};
constexpr Names kNepali = {"ne", "nepali", ""};
constexpr Names kSinhala = {"si", "sinhala", "sinhalese"};
constexpr Names kPolish = {"pl", "polish", ""};
constexpr Names kRussian = {"ru", "russian", ""};
constexpr Names kUkrainian = {"uk", "ukrainian", ""};
constexpr Names kGerman = {"de", "german", ""};
constexpr Names kFrench = {"fr", "french", ""};
constexpr Names kSpanish = {"es", "spanish", ""};
constexpr Names kPortuguese = {"pt", "portuguese", ""};
constexpr Names kItalian = {"it", "italian", ""};
constexpr Names kDutch = {"nl", "dutch", ""};
constexpr Names kArabic = {"ar", "arabic", ""};

// Each row holds a span into one of the arrays above, not a copy, so those arrays must keep static
// storage. A new language needs its names array, a row here and a larger array size.
const std::array<SpokenLanguage, 24> kLanguages = {{
    {"en", "English", kEnglish},
    {"hi", "Hindi", kHindi},
    {"mr", "Marathi", kMarathi},
    {"ta", "Tamil", kTamil},
    {"te", "Telugu", kTelugu},
    {"kn", "Kannada", kKannada},
    {"ml", "Malayalam", kMalayalam},
    {"bn", "Bengali", kBengali},
    {"gu", "Gujarati", kGujarati},
    {"pa", "Punjabi", kPunjabi},
    {"or", "Odia", kOdia},
    {"ur", "Urdu", kUrdu},
    {"ne", "Nepali", kNepali},
    {"si", "Sinhala", kSinhala},
    {"pl", "Polish", kPolish},
    {"ru", "Russian", kRussian},
    {"uk", "Ukrainian", kUkrainian},
    {"de", "German", kGerman},
    {"fr", "French", kFrench},
    {"es", "Spanish", kSpanish},
    {"pt", "Portuguese", kPortuguese},
    {"it", "Italian", kItalian},
    {"nl", "Dutch", kDutch},
    {"ar", "Arabic", kArabic},
}};

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    // Only A to Z change, whatever the locale: 'H' (72) becomes 72 - 65 + 97 = 104, which is 'h'.
    // The bytes of other UTF-8 letters pass through untouched.
    std::transform(out.begin(), out.end(), out.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return out;
}

}  // namespace

std::span<const SpokenLanguage> spoken_languages() {
    return kLanguages;
}

const SpokenLanguage* find_spoken_language(std::string_view code) {
    // The comparison is exact, so "HI" finds nothing while "hi" does.
    const auto it = std::find_if(kLanguages.begin(), kLanguages.end(),
                                 [&](const SpokenLanguage& l) { return l.code == code; });
    return it == kLanguages.end() ? nullptr : &*it;
}

bool reports_language(std::string_view reported, std::string_view code) {
    const SpokenLanguage* language = find_spoken_language(code);
    if (language == nullptr || reported.empty()) {
        return false;
    }
    const std::string name = lower_ascii(reported);
    return std::find(language->reported_names.begin(), language->reported_names.end(), name) !=
           language->reported_names.end();
}

std::string language_to_force(std::string_view reported, const std::vector<std::string>& chosen) {
    std::vector<std::string> known;
    for (const std::string& code : chosen) {
        // Codes outside the table are dropped, so the result is a code the table knows or an empty
        // string.
        if (find_spoken_language(code) != nullptr) {
            known.push_back(code);
        }
    }
    if (known.empty() || reported.empty()) {
        return {};
    }
    // With hi and en chosen, "English" matches en and the report stands, while "urdu" matches
    // neither and gives "hi". A report the table does not know matches nothing either, so it also
    // forces the first choice.
    for (const std::string& code : known) {
        if (reports_language(reported, code)) {
            return {};
        }
    }
    return known.front();
}

}  // namespace tavaro
