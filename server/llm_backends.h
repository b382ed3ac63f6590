#pragma once

#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "server/upstream_client.h"

namespace tavaro::server {

// A /chat-en request as the app sends it, already checked for shape.
struct ChatRequest {
    std::string model;  // "groq-primary" or "groq-rescue"
    nlohmann::json messages;
    double temperature = 0.0;
    int max_tokens = 0;  // 0: not given
};

// Throws std::invalid_argument (answered 400) for a body the app would never
// send.
ChatRequest parse_chat_request(const std::string& body);

// What stands behind /chat-en: returns the assistant's text. Throws
// UpstreamError for a failing upstream.
class LlmBackend {
  public:
    virtual ~LlmBackend() = default;
    virtual std::string complete(const ChatRequest& request) = 0;
};

// Answers with the user's text from inside <raw_transcript>…</raw_transcript>
// unchanged, so the app's own deterministic clean-up still runs.
class PassthroughLlm final : public LlmBackend {
  public:
    std::string complete(const ChatRequest& request) override;
};

// An OpenAI-compatible /chat/completions endpoint; the app's model names are
// mapped to real ones.
class UpstreamChat final : public LlmBackend {
  public:
    UpstreamChat(UpstreamClient client, std::map<std::string, std::string> model_map);
    std::string complete(const ChatRequest& request) override;

  private:
    UpstreamClient client_;
    std::map<std::string, std::string> model_map_;
};

}  // namespace tavaro::server
