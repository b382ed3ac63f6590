#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace tavaro::pipeline {

// Chunk texts that the speech service invents for silence or noise.
inline constexpr std::array<std::string_view, 5> kHallucinations = {
    "subscribe", "like and subscribe", "thanks for watching", "thanks for listening",
    "thank you for watching"};

// An "/stt-en" chunk whose no_speech_prob exceeds this is dropped.
inline constexpr double kNoSpeechThreshold = 0.6;

struct IndicLanguage {
    std::string_view name;           // as "/stt-en" reports it, lower case
    std::string_view language_code;  // what the second pass sends to "/stt"
};

// The Indian languages, each with its code for the second pass. Every name
// of kIndicLangs has a code here and no other name does.
extern const std::array<IndicLanguage, 28> kIndicLanguageCodes;
extern const std::array<std::string_view, 28> kIndicLangs;

// Whether the reported language, in lower case, is Indian.
bool is_indic_language(std::string_view language);
// Its "/stt" language code; "" when it is not Indian.
std::string_view indic_language_code(std::string_view language);

// The text in lower case with every trailing ".", "!" and "," removed.
std::string hallucination_key(std::string_view text);
// False for empty text and for a known hallucination.
bool is_real_speech(std::string_view text);

// The chunk texts in index order with one space between neighbours (empty
// ones included), trimmed at both ends.
std::string join_chunk_texts(const std::vector<std::string>& texts);

// The language of the lowest-indexed chunk that is Indian; else the first
// non-empty one; else "".
std::string pick_language(const std::vector<std::string>& languages);

}  // namespace tavaro::pipeline
