#pragma once

#include <string>

#include "server/model_store.h"

namespace tavaro::server {

// The converter that `models pull` hands the store to make the speech
// engine's GGUF file with `weights` (one of kModelWeightTypes). Empty while
// the server is built without an engine: a pull then fetches the hub files
// only, and the GGUF file is made once an engine is there.
ModelConverter model_converter(const std::string& weights);

}  // namespace tavaro::server
