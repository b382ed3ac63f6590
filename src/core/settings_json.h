#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace tavaro {

// The one-line form of settings.json: ", " between members, ": " after keys,
// every character outside ASCII as a \u escape (surrogate pairs beyond the
// BMP), members in the object's own order. nlohmann's dump() cannot write
// these separators, so this is its own small writer.
std::string serialize_settings_line(const nlohmann::ordered_json& value);

}  // namespace tavaro
