#include "server/http_server.h"

#include <sys/socket.h>

#include <algorithm>
#include <iostream>
#include <thread>

#include "server/model_routes.h"
#include "server/pocketsphinx_speech.h"
#include "server/request_gate.h"
#include "server/request_log.h"
#include "server/server_secret.h"
#include "server/stored_emails.h"
#include "server/upstream_speech.h"

namespace tavaro::server {

namespace {

// Below the app's own time-outs (60 s for speech, 30 s for chat), so that a
// slow upstream is answered with a clear error before the app gives up.
constexpr std::chrono::seconds kSttUpstreamTimeout{55};
constexpr std::chrono::seconds kChatUpstreamTimeout{25};

// A 25-second chunk of 48 kHz float audio is about 4.8 MB.
constexpr size_t kMaxPayload = 32u * 1024u * 1024u;

const char* generic_error(int status) {
    switch (status) {
        case 400:
            return "bad request";
        case 404:
            return "not found";
        case 405:
            return "method not allowed";
        case 413:
            return "request too large";
        default:
            return "request failed";
    }
}

}  // namespace

void send_json(httplib::Response& res, int status, const nlohmann::json& body) {
    res.status = status;
    // Text that is not UTF-8 (from a client, a file or an engine) is
    // answered with U+FFFD in its place rather than failing the answer.
    res.set_content(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                    "application/json");
}

std::unique_ptr<ServerContext> make_context(const ServerOptions& o) {
    auto ctx = std::make_unique<ServerContext>();
    ctx->options = o;
    ensure_data_dir(o.data_dir);
    std::optional<ServerSecret> secret = load_shared_secret(o.secret_file);
    if (!secret) {
        // A secret of one data folder is right for one instance; instances on
        // a shared database would refuse each other's tokens with it.
        if (!o.database.empty() &&
            parse_database_location(o.database).kind == DatabaseLocation::Kind::postgresql) {
            throw std::runtime_error(
                "with a PostgreSQL database every instance must use the same signing secret: "
                "pass --secret-file FILE or set TAVARO_SERVER_SECRET");
        }
        secret = load_or_create_secret(o.data_dir);
    }
    ctx->db = open_database(o.database, o.data_dir);
    normalise_stored_emails(*ctx->db, std::cerr);
    ctx->auth = std::make_unique<AuthService>(
        *ctx->db, *secret, AuthSettings{o.require_confirmation, o.access_token_lifetime_seconds});

    if (o.stt_en_backend == SttEnEngine::local) {
        const int workers =
            o.stt_workers > 0 ? o.stt_workers
                              : std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
        const int queue = o.stt_queue >= 0 ? o.stt_queue : 4 * workers;
        std::unique_ptr<SpeechBackend> fallback;
        try {
            fallback = std::make_unique<PocketsphinxSpeech>(o.sphinx_model_dir, workers, queue);
        } catch (const std::exception& e) {
            // The Whisper model can do without it; alone, the server has
            // nothing to recognise speech with.
            if (o.speech_model == "none") {
                throw;
            }
            log_line(std::string("pocketsphinx not used: ") + e.what());
        }
        ctx->local_speech = std::make_unique<LocalSpeech>(std::move(fallback));
        ctx->stt_en = ctx->local_speech->english_route();
        if (o.stt_upstream_url.empty()) {
            ctx->stt = ctx->local_speech->languages_route();
        }
        ctx->models = std::make_unique<ModelStore>(o.models_dir, HubSettings::from_environment());
        ctx->speech_setup = std::make_unique<SpeechModelSetup>(*ctx->local_speech, *ctx->models, o);
        ctx->speech_setup->start();
    } else {
        ctx->stt_en = std::make_unique<UpstreamTranscription>(
            UpstreamClient(o.stt_en_upstream_url, "Authorization", o.stt_en_api_key,
                           kSttUpstreamTimeout),
            o.stt_en_model);
    }
    if (!o.stt_upstream_url.empty()) {
        ctx->stt = std::make_unique<FormForwardingSpeech>(UpstreamClient(
            o.stt_upstream_url, o.stt_key_header, o.stt_api_key, kSttUpstreamTimeout));
    }
    if (o.llm_backend == LlmEngine::passthrough) {
        ctx->llm = std::make_unique<PassthroughLlm>();
    } else {
        ctx->llm = std::make_unique<UpstreamChat>(
            UpstreamClient(o.llm_upstream_url, "Authorization", o.llm_api_key,
                           kChatUpstreamTimeout),
            std::map<std::string, std::string>{{"groq-primary", o.llm_model_primary},
                                               {"groq-rescue", o.llm_model_rescue}});
    }
    ctx->chat_limiter = std::make_unique<RateLimiter>(
        *ctx->db, "chat", o.chat_rate_limit, std::chrono::seconds(o.chat_rate_window_seconds));
    ctx->sign_in_guard = std::make_unique<SignInGuard>(
        *ctx->db,
        SignInLimits{o.hash_workers, o.hash_queue, o.sign_in_address_limit, o.sign_in_email_limit,
                     o.sign_in_window_seconds, o.sign_in_email_ceiling});
    ctx->feedback_limiter = std::make_unique<RateLimiter>(*ctx->db, "feedback", o.feedback_limit,
                                                          std::chrono::hours(1));
    return ctx;
}

namespace {

ConnectionLimits limits_from(const ServerOptions& o) {
    ConnectionLimits l;
    l.max_connections = static_cast<std::size_t>(o.max_connections);
    l.max_per_address = static_cast<std::size_t>(o.max_connections_per_address);
    l.request_deadline = std::chrono::seconds(o.request_timeout_seconds);
    l.header_deadline =
        std::chrono::seconds(std::min(o.header_timeout_seconds, o.request_timeout_seconds));
    l.idle_limit = std::chrono::seconds(o.idle_timeout_seconds);
    l.write_deadline = std::chrono::seconds(o.write_timeout_seconds);
    // Threads only serve requests whose headers are in, so they need not
    // outnumber the connections; enough that slow bodies from one address
    // leave room for the others.
    l.workers =
        std::max<std::size_t>(16, std::min<std::size_t>(l.max_per_address * 2, l.max_connections));
    return l;
}

}  // namespace

HttpServer::HttpServer(ServerContext& ctx) : ctx_(ctx), svr_(limits_from(ctx.options)) {
    svr_.set_payload_max_length(kMaxPayload);
    svr_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        mark_request_start();
        return refuse_before_body(req, res, ctx_) ? httplib::Server::HandlerResponse::Handled
                                                  : httplib::Server::HandlerResponse::Unhandled;
    });
    // A client that waits for "100 Continue" hears the refusal before it
    // sends the body at all.
    svr_.set_expect_100_continue_handler(
        [this](const httplib::Request& req, httplib::Response& res) {
            // A refusal here skips the pre-routing handler, and its log line
            // would time it from whatever this thread served before.
            mark_request_start();
            return refuse_before_body(req, res, ctx_) ? res.status : 100;
        });
    svr_.set_logger(log_request);
    // Bodies that drip in then wait on the connection thread, not the pool.
    svr_.collect_bodies_when([this](const RequestHead& head) { return body_may_wait(head, ctx_); },
                             kMaxCollectedBody);
    svr_.set_exception_handler(
        [](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
            std::string why = "unknown error";
            try {
                std::rethrow_exception(ep);
            } catch (const std::exception& e) {
                why = e.what();
            } catch (...) {
                // keeps "unknown error"
            }
            log_line("error in " + req.method + " " + req.path + ": " + why);
            send_json(res, 500, {{"error", "internal server error"}});
        });
    svr_.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (res.body.empty()) {
            send_json(res, res.status, {{"error", generic_error(res.status)}});
        }
    });
    install_auth_routes(svr_, ctx_);
    install_proxy_routes(svr_, ctx_);
    install_website_routes(svr_, ctx_);
    install_capabilities_routes(svr_, ctx_);
    install_download_routes(svr_, ctx_);
    if (ctx_.models) {
        install_model_routes(svr_, *ctx_.models);
    }
}

int HttpServer::bind() {
    const auto& o = ctx_.options;
    // Debian's cpp-httplib is a shared library that listens with a backlog
    // of 5: a burst of new connections (a sign-in flood, a team starting
    // work) overflows it and the kernel drops the surplus. Listening again
    // on the bound socket raises the backlog.
    int listen_fd = -1;
    svr_.set_socket_options([&listen_fd](socket_t sock) {
        httplib::default_socket_options(sock);
        listen_fd = sock;
    });
    const int port = o.listen_port == 0
                         ? svr_.bind_to_any_port(o.listen_host)
                         : (svr_.bind_to_port(o.listen_host, o.listen_port) ? o.listen_port : -1);
    if (port < 0) {
        throw std::runtime_error("cannot listen on " + o.listen_host + ":" +
                                 std::to_string(o.listen_port) +
                                 " (address in use or not available)");
    }
    svr_.widen_backlog();
    return port;
}

bool HttpServer::run() {
    return svr_.listen_after_bind();
}

void HttpServer::stop() {
    svr_.stop();
}

}  // namespace tavaro::server
