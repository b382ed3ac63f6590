#pragma once

#include <string>

#include "server/model_store.h"
#include "server/whisper/speech_recognizer.h"

namespace tavaro::server {

// The speech engine's weight type for one of kModelWeightTypes ("q8_0",
// "f16", "q5_0"; anything else is q8_0).
whisper::WeightType weight_type(const std::string& weights);

// The converter that `models pull` and the server's start hand the store,
// making the speech engine's GGUF file with `weights`.
ModelConverter model_converter(const std::string& weights);

}  // namespace tavaro::server
