/*
 * Runs the text operations by name, either on plain text or for a JSON request. Both entry points
 * reach text_op(): run_text_op() with the built-in corrections, answer_request() through answer(),
 * which first handles the operations that take other input or give something other than text. The
 * member helpers check the request's fields and throw BadRequest, which answer_request() turns
 * into an error reply, so a bad request does not stop the caller's loop.
 */
#include "tavaro_text/text_requests.h"

#include <memory>
#include <stdexcept>
#include <vector>

#include "hotkey/key_tables.h"
#include "pipeline/app_context.h"
#include "textfix/correction_table.h"
#include "textfix/corrections_store.h"
#include "textfix/fillers.h"
#include "textfix/foreign_script.h"
#include "textfix/indian_numbers.h"
#include "textfix/punctuation.h"
#include "textfix/sentences.h"
#include "textfix/utf8.h"

namespace tavaro::tools {

namespace {

using Json = nlohmann::ordered_json;

// A request the tool cannot serve; its message goes back as {"error": ...}.
class BadRequest : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Repairs invalid UTF-8 before the table sees the text.
std::string corrected(std::string_view text, const textfix::CorrectionTable& table) {
    return table.apply(textfix::to_valid_utf8(text));
}

// Each step works on the result of the one before. Corrections come last, so they match the text
// as the other steps leave it.
std::string transcribe_chain(std::string_view text, const textfix::CorrectionTable& table) {
    std::string s = textfix::apply_punctuation_commands(text);
    s = textfix::strip_fillers(s);
    s = textfix::format_indian_numbers(s);
    return corrected(s, table);
}

// Whether there is a result depends on the name alone: a known op gives a value even for empty
// text. answer() relies on this.
std::optional<std::string> text_op(std::string_view op, std::string_view text,
                                   const textfix::CorrectionTable& table) {
    if (op == "punctuation") {
        return textfix::apply_punctuation_commands(text);
    }
    if (op == "strip_fillers") {
        return textfix::strip_fillers(text);
    }
    if (op == "post_process") {
        return textfix::post_process(text);
    }
    if (op == "indian_numbers") {
        return textfix::format_indian_numbers(text);
    }
    if (op == "corrections") {
        return corrected(text, table);
    }
    if (op == "strip_preamble") {
        return textfix::strip_preamble(text);
    }
    if (op == "key_label") {
        return hotkey::key_display_label(text);
    }
    if (op == "transcribe_chain") {
        return transcribe_chain(text, table);
    }
    return std::nullopt;
}

// The reference points into the request, which has to outlive it.
const Json& member(const Json& request, const char* name) {
    const auto it = request.find(name);
    if (it == request.end()) {
        throw BadRequest(std::string("missing \"") + name + "\"");
    }
    return *it;
}

std::string string_member(const Json& request, const char* name) {
    const Json& v = member(request, name);
    if (!v.is_string()) {
        throw BadRequest(std::string("\"") + name + "\" must be a string");
    }
    return v.get<std::string>();
}

// One element that is not a string rejects the whole array; an empty array gives an empty list.
std::vector<std::string> keys_member(const Json& request) {
    const Json& v = member(request, "keys");
    if (!v.is_array()) {
        throw BadRequest("\"keys\" must be an array of strings");
    }
    std::vector<std::string> keys;
    for (const Json& k : v) {
        if (!k.is_string()) {
            throw BadRequest("\"keys\" must be an array of strings");
        }
        keys.push_back(k.get<std::string>());
    }
    return keys;
}

// The built-in table, or a table with the request's own user corrections.
std::shared_ptr<const textfix::CorrectionTable> table_for(const Json& request) {
    const auto it = request.find("user");
    if (it == request.end()) {
        return textfix::default_correction_table();
    }
    if (!it->is_object()) {
        throw BadRequest("\"user\" must be an object of strings");
    }
    // Filled in the order the request lists its entries, which ordered_json keeps.
    textfix::CorrectionList user;
    for (const auto& [key, value] : it->items()) {
        if (!value.is_string()) {
            throw BadRequest("\"user\" must be an object of strings");
        }
        user.push_back({key, value.get<std::string>()});
    }
    return std::make_shared<const textfix::CorrectionTable>(textfix::merge_user_corrections(user));
}

Json answer(const Json& request) {
    if (!request.is_object()) {
        throw BadRequest("a request must be a JSON object");
    }
    const std::string op = string_member(request, "op");
    if (op == "split_sentences") {
        return Json{{"list", textfix::split_sentences(string_member(request, "text"))}};
    }
    if (op == "has_foreign_script") {
        return Json{{"bool", textfix::has_foreign_script(string_member(request, "text"))}};
    }
    if (op == "format_hotkey") {
        return Json{{"text", hotkey::format_hotkey_display(keys_member(request))}};
    }
    if (op == "parse_hotkey") {
        const auto [flags, vk] = hotkey::parse_hotkey_to_vk(keys_member(request));
        return Json{{"flags", flags}, {"vk", vk}};
    }
    if (op == "is_invalid_hotkey") {
        return Json{{"bool", hotkey::is_invalid_hotkey(keys_member(request))}};
    }
    if (op == "detect_context") {
        // Process and title are both lower-cased before the lookup. The process is required, while
        // a missing title counts as empty.
        const std::string process =
            textfix::utf8_lower(textfix::to_valid_utf8(string_member(request, "process")));
        std::string title;
        if (request.contains("title")) {
            title = textfix::utf8_lower(textfix::to_valid_utf8(string_member(request, "title")));
        }
        return Json{
            {"context", pipeline::detect_app_context(process, title, pipeline::kWindowsAppTables)}};
    }
    // Tries the name on empty text first, so a request with a wrong op and no "text" is told about
    // the op, not the missing field.
    const bool known = text_op(op, "", *textfix::default_correction_table()).has_value();
    if (!known) {
        throw BadRequest("unknown op \"" + op + "\"");
    }
    const std::string text = string_member(request, "text");
    // Refused rather than ignored, so a caller does not believe that its corrections were used.
    if (request.contains("user") && op != "corrections" && op != "transcribe_chain") {
        throw BadRequest("\"user\" is only for corrections and transcribe_chain");
    }
    // The optional can be dereferenced because the name was found above. The table returned by
    // table_for() lives until the end of this statement.
    return Json{{"text", *text_op(op, text, *table_for(request))}};
}

}  // namespace

std::optional<std::string> run_text_op(std::string_view op, std::string_view text) {
    return text_op(op, text, *textfix::default_correction_table());
}

Json answer_request(std::string_view line) {
    try {
        // The handlers go from special to general: std::exception is a base of the other two and
        // would catch their errors if it stood first.
        return answer(Json::parse(line));
    } catch (const BadRequest& e) {
        return Json{{"error", e.what()}};
    } catch (const Json::parse_error& e) {
        return Json{{"error", std::string("not valid JSON: ") + e.what()}};
    } catch (const std::exception& e) {
        return Json{{"error", e.what()}};
    }
}

}  // namespace tavaro::tools
