#pragma once

#include <span>
#include <string>
#include <vector>

#include "pipeline/speech_to_text.h"

namespace tavaro::pipeline {

// The first pass as it was heard; or, when the service heard a language the
// user does not speak (`chosen`, the "languages" setting), the recording
// transcribed again with the first chosen language forced. A forced pass
// that gives no text leaves the first pass standing.
SpeechToText::Transcript keep_to_chosen_languages(SpeechToText& stt,
                                                  std::span<const float> recording, int sample_rate,
                                                  SpeechToText::Transcript first,
                                                  const std::vector<std::string>& chosen);

}  // namespace tavaro::pipeline
