#pragma once

// The weights a Whisper model has, by the names the hub's checkpoints use,
// with the shapes the hyper-parameters imply. The converter writes exactly
// these and the loader accepts nothing else.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "server/whisper/model.h"

namespace tavaro::whisper {

struct TensorLayout {
    std::string name;
    std::vector<int64_t> ne;  // ggml order: innermost first
    // A plain matrix multiplied by activations: the weights worth storing
    // in a smaller type.
    bool matrix = false;
    ggml_tensor** slot = nullptr;  // where the loader binds it
};

// Binds into `weights` (whose layer vectors it sizes).
std::vector<TensorLayout> tensor_table(const HyperParams& params, Weights& weights);

}  // namespace tavaro::whisper
