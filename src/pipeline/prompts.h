#pragma once

#include <array>
#include <string>
#include <string_view>

namespace tavaro::pipeline {

inline constexpr char GROQ_PRIMARY_MODEL[] = "groq-primary";
inline constexpr char GROQ_RESCUE_MODEL[] = "groq-rescue";

// The system prompts: polishing a Transform dictation, smoothing a Translate
// dictation, and transliterating Indian scripts to Roman letters.
extern const std::string POLISH_SYSTEM;
extern const std::string TRANSLATE_CLEANUP;
extern const std::string ROMANIZE_SYSTEM;

// Appended to the system prompt of the second, rescue request.
inline constexpr std::string_view RESCUE_SUFFIX =
    "\n\nCRITICAL: The previous model hallucinated. Be extremely precise. No commentary.";

struct ContextHint {
    std::string_view context;
    std::string_view hint;  // begins with a space unless empty
};
// One style hint per app context, added to the Transform prompt.
extern const std::array<ContextHint, 5> CONTEXT_HINTS;

// The hint of an app context; "" for "general" and unknown contexts.
std::string_view context_hint(std::string_view context) noexcept;

}  // namespace tavaro::pipeline
