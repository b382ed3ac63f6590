/*
 * Turns the JSON body of a chat request into a checked ChatRequest, then answers it either by
 * echoing part of the user's text or by posting it to an upstream chat endpoint. Parsing has to
 * come first, because the echoing path reads role and content without testing them. Bad client
 * input surfaces as std::invalid_argument and an unusable upstream reply as UpstreamError, which
 * lets the caller give each its own status.
 */
#include "server/llm_backends.h"

#include <stdexcept>

namespace tavaro::server {

ChatRequest parse_chat_request(const std::string& body) {
    // With exceptions off, malformed text gives a discarded value, which is not an object, so the
    // next test catches syntax errors too.
    const auto j = nlohmann::json::parse(body, nullptr, false);
    if (!j.is_object()) {
        throw std::invalid_argument("the body must be a JSON object");
    }
    ChatRequest r;
    if (!j.contains("model") || !j["model"].is_string()) {
        throw std::invalid_argument("\"model\" must be a string");
    }
    r.model = j["model"].get<std::string>();
    if (r.model != "groq-primary" && r.model != "groq-rescue") {
        throw std::invalid_argument("unknown model \"" + r.model +
                                    "\" (use groq-primary or groq-rescue)");
    }
    if (!j.contains("messages") || !j["messages"].is_array() || j["messages"].empty()) {
        throw std::invalid_argument("\"messages\" must be a non-empty array");
    }
    for (const auto& m : j["messages"]) {
        if (!m.is_object() || !m.contains("role") || !m["role"].is_string() ||
            !m.contains("content") || !m["content"].is_string()) {
            throw std::invalid_argument("each message needs a string \"role\" and \"content\"");
        }
        const auto role = m["role"].get<std::string>();
        if (role != "system" && role != "user" && role != "assistant") {
            throw std::invalid_argument("unknown message role \"" + role + "\"");
        }
    }
    r.messages = j["messages"];
    if (j.contains("temperature")) {
        if (!j["temperature"].is_number()) {
            throw std::invalid_argument("\"temperature\" must be a number");
        }
        r.temperature = j["temperature"].get<double>();
    }
    if (j.contains("max_tokens")) {
        // Read as 64 bits so that the range is tested before narrowing to int: 4294967297 is
        // refused here instead of turning into 1.
        if (!j["max_tokens"].is_number_integer() || j["max_tokens"].get<int64_t>() < 1 ||
            j["max_tokens"].get<int64_t>() > 100000) {
            throw std::invalid_argument("\"max_tokens\" must be a whole number from 1 to 100000");
        }
        r.max_tokens = j["max_tokens"].get<int>();
    }
    return r;
}

std::string PassthroughLlm::complete(const ChatRequest& request) {
    std::string text;
    // Later user messages overwrite earlier ones, so the last one is answered; with none the
    // result is empty.
    for (const auto& m : request.messages) {
        if (m["role"] == "user") {
            text = m["content"].get<std::string>();
        }
    }
    static const std::string open = "<raw_transcript>", close = "</raw_transcript>";
    const auto a = text.find(open);
    const auto b = text.rfind(close);
    // The closing tag must start at or after the end of the opening one, or the unsigned length
    // would wrap. For "<raw_transcript>hi</raw_transcript>", a is 0 and b is 18, so 18 - 0 - 16 =
    // 2 characters are returned.
    if (a != std::string::npos && b != std::string::npos && b >= a + open.size()) {
        return text.substr(a + open.size(), b - a - open.size());
    }
    return text;
}

UpstreamChat::UpstreamChat(UpstreamClient client, std::map<std::string, std::string> model_map)
    : client_(std::move(client)), model_map_(std::move(model_map)) {}

std::string UpstreamChat::complete(const ChatRequest& request) {
    nlohmann::json body = {
        {"model", model_map_.at(request.model)},
        {"messages", request.messages},
        {"temperature", request.temperature},
    };
    if (request.max_tokens > 0) {
        body["max_tokens"] = request.max_tokens;
    }
    const nlohmann::json j = client_.post_json("/chat/completions", body);
    const auto choices = j.find("choices");
    // Each test guards the lookup after it: indexing a const JSON value by a key it lacks is
    // undefined behaviour.
    if (choices == j.end() || !choices->is_array() || choices->empty() ||
        !(*choices)[0].is_object() || !(*choices)[0].contains("message") ||
        !(*choices)[0]["message"].is_object() || !(*choices)[0]["message"].contains("content") ||
        !(*choices)[0]["message"]["content"].is_string()) {
        throw UpstreamError(
            502, "the upstream language model answered without choices[0].message.content");
    }
    return (*choices)[0]["message"]["content"].get<std::string>();
}

}  // namespace tavaro::server
