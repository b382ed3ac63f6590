#pragma once

#include <array>
#include <string>
#include <string_view>

namespace tavaro::pipeline {

inline constexpr char kPrimaryModel[] = "groq-primary";
inline constexpr char kRescueModel[] = "groq-rescue";

// The system prompts: polishing a Transform dictation, smoothing a Translate
// dictation, and transliterating Indian scripts to Roman letters.
extern const std::string kPolishSystem;
extern const std::string kTranslateCleanup;
extern const std::string kRomanizeSystem;

// Appended to the system prompt of the second, rescue request.
inline constexpr std::string_view kRescueSuffix =
    "\n\nCRITICAL: The previous model hallucinated. Be extremely precise. No commentary.";

struct ContextHint {
    std::string_view context;
    std::string_view hint;  // begins with a space unless empty
};
// One style hint per app context, added to the Transform prompt.
extern const std::array<ContextHint, 5> kContextHints;

// The hint of an app context; "" for "general" and unknown contexts.
std::string_view context_hint(std::string_view context) noexcept;

}  // namespace tavaro::pipeline
