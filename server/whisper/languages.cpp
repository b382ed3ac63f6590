/*
 * Answers two questions about a language code from tables fixed at compile time: its English name,
 * and whether its usual script lacks Latin letters. Both functions scan a table from the start and
 * match the whole code, case included, so "de" is found while "DE" and "de-AT" are not. The tables
 * are independent: "or" and "dv" appear in the script list but have no name.
 */
#include <algorithm>
#include <array>
#include <utility>

#include "server/whisper/speech_recognizer.h"

namespace tavaro::whisper {
namespace {

// Whisper's own names, in its token order.
constexpr std::array<std::pair<std::string_view, std::string_view>, 100> kLanguages{{
    {"en", "english"},        {"zh", "chinese"},     {"de", "german"},        {"es", "spanish"},
    {"ru", "russian"},        {"ko", "korean"},      {"fr", "french"},        {"ja", "japanese"},
    {"pt", "portuguese"},     {"tr", "turkish"},     {"pl", "polish"},        {"ca", "catalan"},
    {"nl", "dutch"},          {"ar", "arabic"},      {"sv", "swedish"},       {"it", "italian"},
    {"id", "indonesian"},     {"hi", "hindi"},       {"fi", "finnish"},       {"vi", "vietnamese"},
    {"he", "hebrew"},         {"uk", "ukrainian"},   {"el", "greek"},         {"ms", "malay"},
    {"cs", "czech"},          {"ro", "romanian"},    {"da", "danish"},        {"hu", "hungarian"},
    {"ta", "tamil"},          {"no", "norwegian"},   {"th", "thai"},          {"ur", "urdu"},
    {"hr", "croatian"},       {"bg", "bulgarian"},   {"lt", "lithuanian"},    {"la", "latin"},
    {"mi", "maori"},          {"ml", "malayalam"},   {"cy", "welsh"},         {"sk", "slovak"},
    {"te", "telugu"},         {"fa", "persian"},     {"lv", "latvian"},       {"bn", "bengali"},
    {"sr", "serbian"},        {"az", "azerbaijani"}, {"sl", "slovenian"},     {"kn", "kannada"},
    {"et", "estonian"},       {"mk", "macedonian"},  {"br", "breton"},        {"eu", "basque"},
    {"is", "icelandic"},      {"hy", "armenian"},    {"ne", "nepali"},        {"mn", "mongolian"},
    {"bs", "bosnian"},        {"kk", "kazakh"},      {"sq", "albanian"},      {"sw", "swahili"},
    {"gl", "galician"},       {"mr", "marathi"},     {"pa", "punjabi"},       {"si", "sinhala"},
    {"km", "khmer"},          {"sn", "shona"},       {"yo", "yoruba"},        {"so", "somali"},
    {"af", "afrikaans"},      {"oc", "occitan"},     {"ka", "georgian"},      {"be", "belarusian"},
    {"tg", "tajik"},          {"sd", "sindhi"},      {"gu", "gujarati"},      {"am", "amharic"},
    {"yi", "yiddish"},        {"lo", "lao"},         {"uz", "uzbek"},         {"fo", "faroese"},
    {"ht", "haitian creole"}, {"ps", "pashto"},      {"tk", "turkmen"},       {"nn", "nynorsk"},
    {"mt", "maltese"},        {"sa", "sanskrit"},    {"lb", "luxembourgish"}, {"my", "myanmar"},
    {"bo", "tibetan"},        {"tl", "tagalog"},     {"mg", "malagasy"},      {"as", "assamese"},
    {"tt", "tatar"},          {"haw", "hawaiian"},   {"ln", "lingala"},       {"ha", "hausa"},
    {"ba", "bashkir"},        {"jw", "javanese"},    {"su", "sundanese"},     {"yue", "cantonese"},
}};

// Languages whose usual script has no Latin letters.
constexpr std::array<std::string_view, 46> kNonLatinScripts = {
    "hi", "mr", "ne", "sa", "bn", "as", "gu",  "pa", "or", "ta", "te", "kn", "ml", "si", "ur", "sd",
    "ar", "fa", "ps", "he", "yi", "ru", "uk",  "be", "bg", "mk", "sr", "kk", "ba", "tt", "tg", "mn",
    "el", "ka", "hy", "zh", "ja", "ko", "yue", "th", "lo", "km", "my", "bo", "am", "dv"};

}  // namespace

// A code absent from the list gives false, so false covers Latin-script languages and unknown
// codes alike. The array's size is written out as 46: dropping an entry without lowering it would
// leave an empty view at the end, which an empty code would then match.
bool uses_non_latin_script(std::string_view code) {
    return std::find(kNonLatinScripts.begin(), kNonLatinScripts.end(), code) !=
           kNonLatinScripts.end();
}

// Gives the lower-case name as a string the caller owns, such as "german" for "de". The codes in
// the table are distinct, so the first match is the only one.
std::string language_name(std::string_view code) {
    for (const auto& [c, name] : kLanguages) {
        if (c == code) {
            return std::string(name);
        }
    }
    // An unknown code is no error here: the caller gets an empty string and has to test for it
    // before using the name.
    return {};
}

}  // namespace tavaro::whisper
