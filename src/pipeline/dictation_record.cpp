/*
 * Maps each way a dictation can end to a fixed text through a switch without a default; the views
 * point at string literals, so they never expire.
 */
#include "pipeline/dictation_record.h"

namespace tavaro::pipeline {

std::string_view outcome_name(DictationOutcome outcome) {
    switch (outcome) {
        case DictationOutcome::pasted:
            return "pasted";
        case DictationOutcome::paste_failed:
            return "paste failed";
        case DictationOutcome::speech_failed:
            return "speech failed";
        case DictationOutcome::too_quiet:
            return "too quiet";
        case DictationOutcome::empty:
            return "empty";
        case DictationOutcome::cancelled:
            return "cancelled";
    }
    // Reached only by a value outside the enumerators.
    return "empty";
}

}  // namespace tavaro::pipeline
