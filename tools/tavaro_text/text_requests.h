#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tavaro::tools {

// The text operations the tool offers by name, on one text. nullopt for a name
// that is not one of them.
std::optional<std::string> run_text_op(std::string_view op, std::string_view text);

// One JSON Lines request answered: {"text"}, {"list"}, {"bool"}, {"flags", "vk"}
// or {"context"}, and {"error"} for a request that cannot be served.
nlohmann::ordered_json answer_request(std::string_view line);

}  // namespace tavaro::tools
