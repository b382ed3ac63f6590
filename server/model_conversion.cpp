/*
 * Resolves a weight type's name to the engine's value when the converter is made, so the callable
 * a pull runs later carries only that value and hands both paths straight to the engine.
 */
#include "server/model_conversion.h"

#include "server/whisper/speech_recognizer.h"

namespace tavaro::server {

whisper::WeightType weight_type(const std::string& weights) {
    if (weights == "f16") {
        return whisper::WeightType::f16;
    }
    if (weights == "q5_0") {
        return whisper::WeightType::q5_0;
    }
    return whisper::WeightType::q8_0;
}

ModelConverter model_converter(const std::string& weights) {
    return [type = weight_type(weights)](const std::filesystem::path& hub_folder,
                                         const std::filesystem::path& gguf) {
        whisper::convert_model(hub_folder, gguf, type);
    };
}

}  // namespace tavaro::server
