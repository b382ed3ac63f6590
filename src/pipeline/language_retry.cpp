/*
 * Makes at most one extra transcription: the language check comes first, and the first transcript
 * is returned unless a forced pass brings text.
 */
#include "pipeline/language_retry.h"

#include <utility>

#include "core/diagnostic_log.h"
#include "core/spoken_languages.h"

namespace tavaro::pipeline {

SpeechToText::Transcript keep_to_chosen_languages(SpeechToText& stt,
                                                  std::span<const float> recording, int sample_rate,
                                                  SpeechToText::Transcript first,
                                                  const std::vector<std::string>& chosen) {
    const std::string forced = language_to_force(first.language, chosen);
    // Empty means there is no language to force, so the second request is skipped.
    if (forced.empty()) {
        return first;
    }
    log("Language [" + first.language + "] is not among the chosen ones \u2014 transcribing " +
        "again in " + forced);
    // The forced code must be one find_spoken_language knows, with at least two reported names:
    // the lookup below is dereferenced unchecked.
    SpeechToText::Transcript again = stt.transcribe_english(recording, sample_rate, forced);
    if (again.text.empty()) {
        log("The pass in " + forced + " heard nothing \u2014 keeping the first pass");
        return first;
    }
    // The routing after this pass compares language names ("hindi"), and the
    // service may answer a forced pass without one.
    again.language = std::string(find_spoken_language(forced)->reported_names[1]);
    return again;
}

}  // namespace tavaro::pipeline
