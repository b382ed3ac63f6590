#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavaro {

// A language the user may say they speak: the two-letter code stored in the
// "languages" setting and sent to the speech service to force it, the lower
// case names the service reports for it, and the name shown to the user.
struct SpokenLanguage {
    std::string_view code;
    std::string_view label;
    std::span<const std::string_view> reported_names;
};

// Every language the settings offer, in the order they are listed.
std::span<const SpokenLanguage> spoken_languages();

// The language of `code`; null for a code not in the list.
const SpokenLanguage* find_spoken_language(std::string_view code);

// Whether the service's report ("Hindi", "hi", "urdu") names the language of
// `code`. Letter case does not matter.
bool reports_language(std::string_view reported, std::string_view code);

// The language to transcribe again in: the first chosen one, when the
// reported language is known and none of the chosen ones; "" when the
// report stands (nothing chosen, nothing reported, or a chosen language
// reported).
std::string language_to_force(std::string_view reported, const std::vector<std::string>& chosen);

}  // namespace tavaro
