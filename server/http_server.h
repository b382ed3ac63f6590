#pragma once

#include <httplib.h>

#include <memory>
#include <string>

#include "server/auth_service.h"
#include "server/database.h"
#include "server/guarded_server.h"
#include "server/llm_backends.h"
#include "server/local_speech.h"
#include "server/model_store.h"
#include "server/rate_limiter.h"
#include "server/server_options.h"
#include "server/sign_in_guard.h"
#include "server/speech_backend.h"
#include "server/speech_model_setup.h"

namespace tavaro::server {

// Everything the routes share. Built once at start-up.
struct ServerContext {
    ServerOptions options;
    std::unique_ptr<Database> db;
    std::unique_ptr<AuthService> auth;
    // Speech on this machine (null with an upstream for /stt-en); the
    // routes below may point into it, so it is made before them.
    std::unique_ptr<LocalSpeech> local_speech;
    std::unique_ptr<SpeechBackend> stt_en;
    std::unique_ptr<SpeechBackend> stt;  // null: /stt answers 501
    std::unique_ptr<LlmBackend> llm;
    std::unique_ptr<RateLimiter> chat_limiter;
    std::unique_ptr<SignInGuard> sign_in_guard;
    std::unique_ptr<RateLimiter> feedback_limiter;  // per address
    // The speech models on this machine, and the thread that brings the
    // chosen one in; last, so that thread ends before what it uses.
    std::unique_ptr<ModelStore> models;
    std::unique_ptr<SpeechModelSetup> speech_setup;
};

// Opens the data folder (secret, database) and builds the backends the
// options choose. Throws with the reason when something cannot be used.
std::unique_ptr<ServerContext> make_context(const ServerOptions& options);

void install_auth_routes(httplib::Server& svr, ServerContext& ctx);
void install_proxy_routes(httplib::Server& svr, ServerContext& ctx);
void install_website_routes(httplib::Server& svr, ServerContext& ctx);
// GET /capabilities: the backend behind each route and the output modes of
// the app they make possible. No credential: it names no secret.
void install_capabilities_routes(httplib::Server& svr, ServerContext& ctx);
nlohmann::json capabilities_json(const ServerContext& ctx);
// The installers in the data folder's downloads/, by fixed names.
void install_download_routes(httplib::Server& svr, ServerContext& ctx);

// Sets a JSON body.
void send_json(httplib::Response& res, int status, const nlohmann::json& body);

// The HTTP side: routes, request log, limits.
class HttpServer final {
  public:
    explicit HttpServer(ServerContext& ctx);
    // Binds the listening socket and returns the port (the chosen one for
    // port 0). Throws when the address cannot be bound.
    int bind();
    // Serves until stop(); false when serving failed.
    bool run();
    void stop();

  private:
    ServerContext& ctx_;
    GuardedServer svr_;
};

}  // namespace tavaro::server
