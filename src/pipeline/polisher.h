#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "net/proxy_server.h"
#include "pipeline/services.h"

namespace tavaro::textfix {
class CorrectionsStore;
}

namespace tavaro::pipeline {

// Language-model polishing and romanization through "/chat-en". The model
// is told to edit, never to answer; every answer is tested before use and
// falls back to the text it was given.
//
// One instance per dictation run: it tells whether any of the run's pieces
// was refused for the rate limit, and the run shows the notice once.
class Polisher final {
  public:
    static constexpr std::size_t kMaxPieces = 3;

    Polisher(const net::ProxyServer& proxy, net::TokenSource tokens, TelemetrySender send_telemetry,
             const textfix::CorrectionsStore& corrections);

    // Whether the model refused a piece for the rate limit (the piece then
    // kept its raw text). Any thread.
    bool rate_limited() const noexcept { return rate_limited_.load(); }

    // The polished text; never throws. `mode_type` is "clean" or "translate".
    std::string polish_text(std::string_view text, std::string_view context = "general",
                            std::string_view mode_type = "clean") noexcept;

    // The text in Roman letters, or the text itself when the model gives
    // nothing or fails. Never throws.
    std::string romanize(std::string_view text) noexcept;

    // One piece polished, or the piece itself on any failure of the model.
    std::string polish_chunk(std::string_view chunk, std::string_view context,
                             std::string_view mode_type);

    // The model's answer, trimmed. Throws on any failure of the request; a
    // failing status's description carries its code.
    std::string complete_chat(std::string_view model, std::string_view system_prompt,
                              std::string_view user_content);

    // "max_tokens" for a user message of `words` words.
    static int max_tokens(std::size_t words) noexcept;

  private:
    std::string polish_piece(const std::string& piece, std::string_view context,
                             std::string_view mode_type);
    void report_failure(const std::exception& error) noexcept;

    const net::ProxyServer& proxy_;
    net::TokenSource tokens_;
    TelemetrySender send_telemetry_;
    const textfix::CorrectionsStore& corrections_;
    std::atomic<bool> rate_limited_{false};
};

// The pieces between runs of white space.
std::size_t word_count(std::string_view text) noexcept;

// Wraps a transcript for the model: "<raw_transcript>" text "</raw_transcript>".
std::string wrap_transcript(std::string_view text);

// Removes a double quote at both ends (only when both are there) and every
// tag, then trims.
std::string clean_answer(std::string_view answer);

// The polishing pieces of a text of these sentences: fewer than 6 stay one
// piece (the text as it is); from 6 on, consecutive groups of ⌊n / 3⌋ + 1
// sentences joined with one space, the last taking the rest.
std::vector<std::string> polish_pieces(std::string_view text,
                                       const std::vector<std::string>& sentences);

}  // namespace tavaro::pipeline
