/*
 * Turns dictated text into polished or romanized text by asking a language model, and falls back
 * to the text it was given when the model fails or its answer fails a test. polish_text() repairs
 * the UTF-8, splits the text into pieces, runs each through polish_chunk() and joins the results
 * in order. polish_chunk() is the boundary where exceptions become raw text: below it
 * polish_piece() and complete_chat() throw, and report_failure() records why. The pieces share
 * only the rate_limited_ flag, the token source, the telemetry sender and the corrections.
 * romanize() calls complete_chat() directly and has its own fallback.
 */
#include "pipeline/polisher.h"

#include <algorithm>
#include <exception>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/diagnostic_log.h"
#include "pipeline/bounded_pool.h"
#include "pipeline/log_text.h"
#include "pipeline/prompts.h"
#include "textfix/control_chars.h"
#include "textfix/corrections_store.h"
#include "textfix/fillers.h"
#include "textfix/indian_numbers.h"
#include "textfix/regex.h"
#include "textfix/sentences.h"
#include "textfix/utf8.h"

namespace tavaro::pipeline {
namespace {

using textfix::Regex;

// Needs at least one character between the brackets, so a bare "<>" stays in the text.
const Regex& tag_pattern() {
    static const Regex pattern("<[^>]+>");
    return pattern;
}

// Takes the white space before the parenthesis too, so "namaste (hello) ji" becomes "namaste ji"
// with a single space.
const Regex& aside_pattern() {
    static const Regex pattern("\\s*\\([^)]*\\)");
    return pattern;
}

// An apostrophe ends a match: "don't" gives the two words "don" and "t", for the piece and the
// answer alike.
const Regex& word_pattern() {
    static const Regex pattern("\\w+");
    return pattern;
}

// Chinese, Japanese and Korean ideographs and kana: the model drifted away
// from the dictated language.
bool has_cjk(std::string_view valid) noexcept {
    // The loop has no increment because decode_utf8() moves pos past the character it reads.
    for (std::size_t pos = 0; pos < valid.size();) {
        const char32_t cp = textfix::decode_utf8(valid, pos);
        // One character in these ranges is enough to reject the answer, however long the rest is.
        if ((cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0x3040 && cp <= 0x309F) ||
            (cp >= 0x30A0 && cp <= 0x30FF)) {
            return true;
        }
    }
    return false;
}

// Lower-cases first, so "Hello" and "hello" are one word. The set owns copies of the words,
// because `lower` is gone when the function returns.
std::set<std::string> distinct_words(std::string_view valid) {
    std::set<std::string> words;
    const std::string lower = textfix::utf8_lower(valid);
    word_pattern().for_each_match(lower, [&](const Regex::Match& m) { words.emplace(m.str()); });
    return words;
}

// More than a quarter of the answer's distinct words are not the piece's:
// the model invented text.
bool adds_too_many_words(std::string_view piece, std::string_view answer) {
    // Short pieces are exempt because a few changed words would tip the ratio: with 8 distinct
    // words, 3 new ones would already be too many.
    if (word_count(piece) <= 10) {
        return false;
    }
    const auto before = distinct_words(piece);
    const auto after = distinct_words(answer);
    std::size_t added = 0;
    for (const auto& word : after) {
        added += before.count(word) == 0 ? 1 : 0;
    }
    // The limit is a quarter of the piece's distinct words, not of the answer's: with 20 in the
    // piece, 5 new words pass and 6 do not. Multiplying instead of dividing also copes with a
    // piece in which no word matched; one new word is then too many.
    return static_cast<double>(added) > 0.25 * static_cast<double>(before.size());
}

// Folds ASCII letters only, and only in `text`: the needle must already be in lower case.
bool contains_ignoring_case(std::string_view text, std::string_view lower_needle) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return lower.find(lower_needle) != std::string::npos;
}

// A refusal for too many requests: "429" or "rate_limit" in the failure's
// description. The HTTP client's descriptions end in the address asked,
// whose port may well hold the digits 429, so that tail is not looked at,
// and a transport failure (no answer at all) is never a rate limit.
bool is_rate_limit(const std::exception& error) {
    std::string_view description = error.what();
    if (const auto* http = dynamic_cast<const net::HttpError*>(&error)) {
        // Searches from the end, so only the last " for url: " and what follows it is cut off.
        if (const auto tail = description.rfind(" for url: "); tail != std::string_view::npos) {
            description = description.substr(0, tail);
        }
        // With a status at hand the number itself decides, and digits in the description are
        // ignored. Another status, such as 500, still counts when its description names
        // "rate_limit".
        if (http->kind() == net::HttpError::Kind::status) {
            return http->status() == 429 || contains_ignoring_case(description, "rate_limit");
        }
        // For these kinds the digits 429 mean nothing; only the words "rate_limit" count.
        if (http->kind() == net::HttpError::Kind::network ||
            http->kind() == net::HttpError::Kind::timeout) {
            return contains_ignoring_case(description, "rate_limit");
        }
    }
    // Reached by exceptions that are not HttpError and by its remaining kinds, where the
    // description is all there is to go by.
    return description.find("429") != std::string_view::npos ||
           contains_ignoring_case(description, "rate_limit");
}

std::string trimmed(std::string_view valid) {
    return std::string(textfix::trim_space(valid));
}

}  // namespace

// Counts the steps from white space into a word, so leading, trailing and repeated spaces add
// nothing: "  a  b " has 2 words, and empty text has 0.
std::size_t word_count(std::string_view text) noexcept {
    std::size_t words = 0;
    bool in_word = false;
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t cp = textfix::decode_utf8(text, pos);
        if (textfix::is_space_char(cp)) {
            in_word = false;
        } else if (!in_word) {
            in_word = true;
            ++words;
        }
    }
    return words;
}

// No space goes between the tags and the text, so the tags stick to the first and last words and
// do not raise the word count that sets max_tokens.
std::string wrap_transcript(std::string_view text) {
    std::string wrapped = "<raw_transcript>";
    wrapped += text;
    wrapped += "</raw_transcript>";
    return wrapped;
}

std::string clean_answer(std::string_view answer) {
    std::string_view inner = answer;
    // The quotes must be the very first and last characters, which works for model answers because
    // complete_chat() has trimmed them.
    if (!inner.empty() && inner.front() == '"' && inner.back() == '"') {
        // A lone quote is both front and back; without the size test, size() - 2 would wrap round
        // and the quote would be kept.
        inner = inner.size() >= 2 ? inner.substr(1, inner.size() - 2) : std::string_view();
    }
    const std::string untagged = tag_pattern().replace_all(inner, "");
    return trimmed(untagged);
}

std::vector<std::string> polish_pieces(std::string_view text,
                                       const std::vector<std::string>& sentences) {
    if (sentences.size() < 6) {
        return {std::string(text)};
    }
    // The + 1 keeps the number of pieces within kMaxPieces, as three groups then always hold more
    // than n sentences. 6 sentences give groups of 3 and 3, 8 give 3, 3 and 2, and 9 give 4, 4 and
    // 1.
    const std::size_t per_piece = sentences.size() / 3 + 1;
    std::vector<std::string> pieces;
    for (std::size_t i = 0; i < sentences.size(); i += per_piece) {
        std::string piece;
        for (std::size_t j = i; j < std::min(i + per_piece, sentences.size()); ++j) {
            if (!piece.empty()) {
                piece += ' ';
            }
            piece += sentences[j];
        }
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

// The proxy and the corrections store are kept by reference and must outlive the Polisher; the
// token source and telemetry sender are its own.
Polisher::Polisher(const net::ProxyServer& proxy, net::TokenSource tokens,
                   TelemetrySender send_telemetry, const textfix::CorrectionsStore& corrections)
    : proxy_(proxy),
      tokens_(std::move(tokens)),
      send_telemetry_(std::move(send_telemetry)),
      corrections_(corrections) {}

// Up to 26 words the floor of 128 holds (26 * 3 + 50 is exactly 128); 27 words give 131.
int Polisher::max_tokens(std::size_t words) noexcept {
    const std::size_t scaled = words * 3;
    return static_cast<int>(std::max<std::size_t>(128, scaled + 50));
}

std::string Polisher::complete_chat(std::string_view model, std::string_view system_prompt,
                                    std::string_view user_content) {
    const nlohmann::json body = {
        {"model", model},
        {"messages", nlohmann::json::array({{{"role", "system"}, {"content", system_prompt}},
                                            {{"role", "user"}, {"content", user_content}}})},
        {"temperature", 0.0},
        {"max_tokens", max_tokens(word_count(user_content))},
    };
    const auto response =
        net::ProxyServer::send_with_token(proxy_.json_request(net::kChatEn, body), tokens_);
    // Throws for a failing status before the body is parsed; is_rate_limit() later reads the
    // status from that exception.
    response.raise_for_status();
    const auto answer = response.json();
    // Each test must come before the lookup it guards: `answer` is const, and operator[] on a
    // const json object with a missing key is undefined behaviour, not an exception.
    if (!answer.is_object() || !answer.contains("choices") || !answer["choices"].is_array() ||
        answer["choices"].empty()) {
        throw std::runtime_error("chat answer has no choices");
    }
    const auto& first = answer["choices"][0];
    if (!first.is_object() || !first.contains("message") || !first["message"].is_object() ||
        !first["message"].contains("content") || !first["message"]["content"].is_string()) {
        throw std::runtime_error("chat answer has no message content");
    }
    // The result may be empty, which is not an error here; the callers decide what an empty answer
    // means.
    return trimmed(textfix::strip_controls(first["message"]["content"].get<std::string>()));
}

// A failure here does not pass through report_failure(), so it neither sets rate_limited_ nor
// sends telemetry.
std::string Polisher::romanize(std::string_view text) noexcept {
    try {
        const std::string input = textfix::to_valid_utf8(text);
        const std::string answer =
            complete_chat(kPrimaryModel, kRomanizeSystem, wrap_transcript(input));
        log("Romanize IN:  " + std::string(first_chars(input, 80)));
        log("Romanize OUT: " +
            (answer.empty() ? std::string("(empty)") : std::string(first_chars(answer, 80))));
        return answer.empty() ? input : answer;
    } catch (...) {
        // Romanization is best effort: the text goes on in its own script.
        return std::string(text);
    }
}

// Makes one request, or two when the first answer looks wrong. An unusable answer returns the
// piece unchanged, while a failed request throws to polish_chunk(). Every mode other than
// "translate" is handled as cleaning.
std::string Polisher::polish_piece(const std::string& piece, std::string_view context,
                                   std::string_view mode_type) {
    const bool translate = mode_type == "translate";
    std::string system_prompt = translate ? kTranslateCleanup : kPolishSystem;
    if (const auto hint = context_hint(context); !translate && !hint.empty()) {
        system_prompt += "\nCONTEXT: ";
        system_prompt += hint;
    }
    const std::string user_message = wrap_transcript(piece);

    const std::string first = complete_chat(kPrimaryModel, system_prompt, user_message);
    std::string answer = clean_answer(first);
    // An empty first answer ends the work at once, without a rescue request.
    if (answer.empty()) {
        return piece;
    }

    bool rescue = false;
    if (textfix::opens_with_preamble(answer)) {
        const std::string head(first_chars(answer, 60));
        log("Preamble detected \u2014 triggering rescue: " + quoted_literal(head));
        send_telemetry_("preamble_rescued", head);
        rescue = true;
    }
    rescue = rescue || has_cjk(answer) || adds_too_many_words(piece, answer);
    if (rescue) {
        debug_console(std::string("Rescue Mode: Triggering ") + kRescueModel);
        // The rescue answer does not go through the three tests again; it only has to be non-empty
        // here and long enough below.
        answer = clean_answer(
            complete_chat(kRescueModel, system_prompt + std::string(kRescueSuffix), user_message));
        if (answer.empty()) {
            return piece;
        }
    }

    // Runs before the length check, so that words of a preamble cannot make up for lost text.
    answer = textfix::strip_preamble(answer);

    const std::size_t piece_words = word_count(piece);
    // For a piece of 20 words an answer of 9 is dropped and one of 10 is kept. The check precedes
    // the removal of asides and fillers, so words removed there do not count as loss.
    if (piece_words > 10 &&
        static_cast<double>(word_count(answer)) < 0.5 * static_cast<double>(piece_words)) {
        debug_console("Data Loss Blocked: Output too short.");
        return piece;
    }

    if (translate) {
        // Translations tend to gloss words in parentheses ("namaste (hello)").
        answer = trimmed(aside_pattern().replace_all(answer, ""));
    } else {
        answer = textfix::strip_fillers(answer);
    }

    log("LLM [" + std::string(mode_type) + "] STT: '" + std::string(first_chars(piece, 80)) +
        "' \u2192 OUT: '" + std::string(first_chars(answer, 80)) + "'");

    // Corrections are applied last, so the earlier steps cannot alter the user's own replacements.
    return corrections_.apply_corrections(
        textfix::format_indian_numbers(textfix::post_process(answer)));
}

void Polisher::report_failure(const std::exception& error) noexcept {
    try {
        const std::string description = error.what();
        if (is_rate_limit(error)) {
            debug_console("LLM rate limit hit on chunk, using raw text");
            send_telemetry_("llm_rate_limit", "");
            // Nothing here sets the flag back, so one refused piece marks the whole instance.
            rate_limited_.store(true);
        } else {
            debug_console("LLM polish error: " + description);
            send_telemetry_("llm_error", std::string(first_chars(description, 128)));
        }
    } catch (...) {
        // Reporting must not turn a fallback into a failure.
    }
}

std::string Polisher::polish_chunk(std::string_view chunk, std::string_view context,
                                   std::string_view mode_type) {
    // Declared outside the try so that the handlers' fallback can return the repaired text; it is
    // still empty if the repair itself threw, and the chunk is returned as it came.
    std::string piece;
    try {
        piece = textfix::to_valid_utf8(chunk);
        return polish_piece(piece, context, mode_type);
    } catch (const std::exception& e) {
        report_failure(e);
    } catch (...) {
        report_failure(std::runtime_error("unknown failure"));
    }
    return piece.empty() ? std::string(chunk) : piece;
}

std::string Polisher::polish_text(std::string_view text, std::string_view context,
                                  std::string_view mode_type) noexcept {
    try {
        const std::string input = textfix::to_valid_utf8(text);
        // Translation goes to the model however short the text is; in other modes 9 words stay
        // local and 10 are sent.
        if (mode_type != "translate" && word_count(input) < 10) {
            // The same deterministic chain Transcribe runs: a short
            // dictation must not lose a user's word corrections.
            return corrections_.apply_corrections(
                textfix::format_indian_numbers(textfix::strip_fillers(input)));
        }
        const auto sentences = textfix::split_sentences(input);
        const auto pieces = polish_pieces(input, sentences);
        std::string polished;
        if (pieces.size() == 1) {
            polished = polish_chunk(input, context, mode_type);
        } else {
            const std::string ctx(context);
            const std::string mode(mode_type);
            debug_console("Parallel polish [" + ctx + "/" + mode +
                          "]: " + std::to_string(pieces.size()) + " chunks from " +
                          std::to_string(sentences.size()) + " sentences");
            // Sized before the calls start: each call writes only its own element, so no lock is
            // needed and the order of the text does not depend on which piece finishes first.
            std::vector<std::string> results(pieces.size());
            run_bounded(pieces.size(), kMaxPieces, [&](std::size_t i) {
                // polish_chunk() already turns model failures into raw text; this catches what its
                // own fallback may throw, so that one piece does not cost the others their
                // results.
                try {
                    results[i] = polish_chunk(pieces[i], ctx, mode);
                } catch (const std::exception& e) {
                    debug_console("Parallel chunk " + std::to_string(i) +
                                  " failed, using raw text: " + e.what());
                    results[i] = pieces[i];
                }
            });
            for (std::size_t i = 0; i < results.size(); ++i) {
                if (i > 0) {
                    polished += ' ';
                }
                polished += results[i];
            }
        }
        debug_console("Polished [" + std::string(context) + "/" + std::string(mode_type) +
                      "]: " + std::string(first_chars(input, 50)) + "... -> " +
                      std::string(first_chars(polished, 50)) + "...");
        return polished;
    } catch (...) {
        // Returns the caller's bytes as they came, since the repaired copy went out of scope with
        // the try block.
        return std::string(text);
    }
}

}  // namespace tavaro::pipeline
