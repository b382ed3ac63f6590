// GET /capabilities: which routes have a real backend behind them, so the
// app can offer only the output modes this server can serve, and an
// operator can check a configuration with one request.
#include "server/http_server.h"
#include "server/local_speech.h"

namespace tavaro::server {
namespace {

nlohmann::json route(const char* backend, bool real, const std::string& engine,
                     const std::string& model = {}) {
    nlohmann::json r = {{"backend", backend}, {"real", real}, {"engine", engine}};
    if (!model.empty()) {
        r["model"] = model;
    }
    return r;
}

}  // namespace

nlohmann::json capabilities_json(const ServerContext& ctx) {
    const ServerOptions& o = ctx.options;
    const LocalSpeech* local = ctx.local_speech.get();
    const auto whisper = local != nullptr ? local->whisper() : nullptr;
    const std::string model = whisper ? whisper->model_name() : std::string();

    // /stt-en: the local engine that answers now, or the upstream.
    nlohmann::json stt_en_route;
    bool stt_en = false;
    if (local != nullptr) {
        const std::string engine = local->english_engine();
        stt_en = engine != "none";
        stt_en_route = route(stt_en ? "local" : "none", stt_en, engine, model);
    } else {
        stt_en = ctx.stt_en != nullptr;
        stt_en_route = route(stt_en ? "upstream" : "none", stt_en, stt_en ? "upstream" : "none");
    }
    // /stt: an upstream when one is configured, else the local model once
    // it is in.
    nlohmann::json stt_route;
    bool stt = false;
    if (!o.stt_upstream_url.empty()) {
        stt = ctx.stt != nullptr;
        stt_route = route("upstream", stt, "upstream");
    } else if (whisper) {
        stt = true;
        stt_route = route("local", true, "whisper", model);
    } else {
        stt_route = route("none", false, "none");
    }
    const bool chat = o.llm_backend == LlmEngine::upstream && ctx.llm != nullptr;

    nlohmann::json answer = {
        {"version", TAVARO_VERSION},
        {"routes",
         {{"/stt-en", stt_en_route},
          {"/stt", stt_route},
          {"/chat-en",
           route(chat ? "upstream" : "passthrough", chat, chat ? "upstream" : "passthrough")}}},
        // What each output mode of the app gets here. Transform without a
        // language model still answers, with the transcript unpolished.
        {"modes",
         {{"transcribe", stt_en}, {"clean", stt_en}, {"translate", stt}, {"polish", chat}}},
    };
    if (local != nullptr) {
        const LocalSpeech::Status status = local->status();
        nlohmann::json speech = {{"state", to_string(status.state)}, {"model", status.model}};
        if (!status.message.empty()) {
            speech["message"] = status.message;
        }
        answer["speech_model"] = speech;
    }
    return answer;
}

void install_capabilities_routes(httplib::Server& svr, ServerContext& ctx) {
    svr.Get("/capabilities", [&ctx](const httplib::Request&, httplib::Response& res) {
        send_json(res, 200, capabilities_json(ctx));
    });
}

}  // namespace tavaro::server
