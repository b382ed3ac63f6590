// GET /capabilities: which routes have a real backend behind them, so the
// app can offer only the output modes this server can serve, and an
// operator can check a configuration with one request.
#include "server/http_server.h"

namespace tavaro::server {
namespace {

nlohmann::json route(const char* backend, bool real) {
    return {{"backend", backend}, {"real", real}};
}

}  // namespace

nlohmann::json capabilities_json(const ServerContext& ctx) {
    const ServerOptions& o = ctx.options;
    const bool stt_en = ctx.stt_en != nullptr;
    const bool stt = ctx.stt != nullptr;
    const bool chat = o.llm_backend == LlmEngine::upstream && ctx.llm != nullptr;
    const char* stt_en_backend = o.stt_en_backend == SttEnEngine::local ? "local" : "upstream";
    return {
        {"version", TAVARO_VERSION},
        {"routes",
         {{"/stt-en", route(stt_en ? stt_en_backend : "none", stt_en)},
          {"/stt", route(stt ? "upstream" : "none", stt)},
          {"/chat-en", route(chat ? "upstream" : "passthrough", chat)}}},
        // What each output mode of the app gets here. Transform without a
        // language model still answers, with the transcript unpolished.
        {"modes",
         {{"transcribe", stt_en}, {"clean", stt_en}, {"translate", stt}, {"polish", chat}}},
    };
}

void install_capabilities_routes(httplib::Server& svr, ServerContext& ctx) {
    svr.Get("/capabilities", [&ctx](const httplib::Request&, httplib::Response& res) {
        send_json(res, 200, capabilities_json(ctx));
    });
}

}  // namespace tavaro::server
