/*
 * Answers the health check and the speech, chat and telemetry requests over HTTP. Apart from the
 * health check, each handler settles the caller's access token first, then checks the input, and
 * only then calls a backend, the rate limiter or the database through the ServerContext. Helpers
 * that can refuse a request write the error response themselves, so a handler that sees them fail
 * just returns. Backend exceptions become JSON errors with a matching status. The handlers hold
 * the context by reference, so it must outlive the server they are installed on.
 */
#include <algorithm>

#include "server/decoder_pool.h"
#include "server/http_server.h"
#include "server/request_log.h"
#include "server/stored_text.h"
#include "server/upstream_client.h"
#include "server/wav_audio.h"

namespace tavaro::server {

namespace {

// Passed to cut_at_character for each telemetry field by itself; longer text is shortened, not
// refused.
constexpr size_t kMaxTelemetryField = 2000;

void send_error(httplib::Response& res, int status, const std::string& message) {
    send_json(res, status, {{"error", message}});
}

// The signed-in user behind the Bearer token, or a 401 already answered.
std::optional<AccessClaims> require_user(const httplib::Request& req, httplib::Response& res,
                                         ServerContext& ctx) {
    const std::string header = req.get_header_value("Authorization");
    static const std::string prefix = "Bearer ";
    std::optional<AccessClaims> claims;
    // The length test comes first because std::equal reads as many characters of the header as the
    // prefix has. Being strict, it also turns away "Bearer " with nothing after it: 7 characters
    // fail, while "bearer x" with 8 goes on to authenticate().
    if (header.size() > prefix.size() &&
        std::equal(prefix.begin(), prefix.end(), header.begin(),
                   [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
        claims = ctx.auth->authenticate(header.substr(prefix.size()));
    }
    if (!claims) {
        res.set_header("WWW-Authenticate", "Bearer");
        send_error(res, 401, "missing, invalid or expired access token");
    }
    return claims;
}

// Runs a speech backend and maps its failures onto statuses.
void answer_speech(httplib::Response& res, SpeechBackend& backend, const SttRequest& sr,
                   bool with_language, const char* path) {
    // Only the listed types are turned into answers here. Anything else, such as the plain
    // runtime_error that decode() in pocketsphinx_speech.cpp throws, leaves this function
    // uncaught.
    try {
        const SttAnswer a = backend.transcribe(sr);
        nlohmann::json body = {{"transcript", a.transcript}};
        // The two speech routes differ in their reply: /stt-en always carries the language and
        // no_speech_prob, while /stt names the language as language_code and leaves it out when
        // the backend gave none.
        if (with_language) {
            body["language"] = a.language;
            body["no_speech_prob"] = a.no_speech_prob;
        } else if (!a.language.empty()) {
            body["language_code"] = a.language;
        }
        send_json(res, 200, body);
    } catch (const AudioFormatError& e) {
        send_error(res, 400, std::string("unreadable audio: ") + e.what());
    } catch (const SpeechRequestError& e) {
        send_error(res, 400, e.what());
    } catch (const SpeechUnavailableError& e) {
        // A temporary failure is 503 with a hint to retry after 5 seconds; a lasting one is 501
        // without the hint, so that clients do not keep trying.
        if (e.temporary) {
            res.set_header("Retry-After", "5");
        }
        send_error(res, e.temporary ? 503 : 501, e.what());
    } catch (const SpeechBusyError& e) {
        res.set_header("Retry-After", "1");
        send_error(res, 503, e.what());
    } catch (const UpstreamError& e) {
        // The log line names the route, since both speech routes share this function. The client
        // gets the status carried by the exception.
        log_line(std::string(path) + " upstream failure: " + e.what());
        send_error(res, e.status, e.what());
    }
}

bool read_file_part(const httplib::Request& req, httplib::Response& res, SttRequest& sr) {
    // On false the 400 is already written and sr is unchanged, so the caller must return without
    // answering again.
    if (!req.is_multipart_form_data() || !req.has_file("file")) {
        send_error(res, 400, "expected a multipart form with a \"file\" part holding a WAV file");
        return false;
    }
    const auto f = req.get_file_value("file");
    sr.audio = f.content;
    sr.filename = f.filename;
    sr.content_type = f.content_type;
    return true;
}

std::string field(const httplib::Request& req, const char* name) {
    // A missing part and an empty one both come back as an empty string, so callers cannot tell
    // them apart.
    return req.has_file(name) ? req.get_file_value(name).content : std::string();
}

// Empty (detect the language), or two or three lower-case letters: the
// code goes on to the upstream as it is.
bool is_language_code(const std::string& code) {
    // "hi" and "hin" pass; "EN" fails on its capitals and "en-us" on its length of 5.
    return code.empty() ||
           (code.size() >= 2 && code.size() <= 3 &&
            std::all_of(code.begin(), code.end(), [](char c) { return c >= 'a' && c <= 'z'; }));
}

// A string member cut to the field's length; `error` says why it cannot be
// stored, if it cannot.
std::string telemetry_field(const nlohmann::json& j, const char* name, std::string& error) {
    // A missing or non-string member gives an empty string and sets no error, which makes it
    // optional unless the caller insists on a value.
    const auto it = j.find(name);
    if (it == j.end() || !it->is_string()) {
        return {};
    }
    const auto& text = it->get_ref<const std::string&>();
    // The whole text is checked before the cut, so a fault beyond the limit still counts. One
    // error string is shared by successive calls and the first reason stays: if both "event" and
    // "details" are at fault, "event" is reported.
    if (const std::string why = unstorable_reason(text); !why.empty() && error.empty()) {
        error = std::string("\"") + name + "\" " + why;
    }
    return cut_at_character(text, kMaxTelemetryField);
}

}  // namespace

void install_proxy_routes(httplib::Server& svr, ServerContext& ctx) {
    svr.Get("/health", [](const httplib::Request&, httplib::Response& res) {
        send_json(res, 200, {{"status", "ok"}, {"version", TAVARO_VERSION}});
    });

    svr.Post("/stt-en", [&ctx](const httplib::Request& req, httplib::Response& res) {
        SttRequest sr;
        // The || stops at the first failure, so a request without a valid token gets its 401 and
        // read_file_part cannot write a second answer over it.
        if (!require_user(req, res, ctx) || !read_file_part(req, res, sr)) {
            return;
        }
        sr.language = field(req, "language");
        if (!is_language_code(sr.language)) {
            send_error(res, 400, "\"language\" must be a language code such as hi or en");
            return;
        }
        answer_speech(res, *ctx.stt_en, sr, true, "/stt-en");
    });

    svr.Post("/stt", [&ctx](const httplib::Request& req, httplib::Response& res) {
        SttRequest sr;
        if (!require_user(req, res, ctx)) {
            return;
        }
        // This backend may be null, unlike ctx.stt_en, which the route above dereferences without
        // a test.
        if (!ctx.stt) {
            send_error(res, 501,
                       "no speech service for /stt is configured on this server "
                       "(start it with --stt-upstream-url)");
            return;
        }
        if (!read_file_part(req, res, sr)) {
            return;
        }
        sr.model = field(req, "model");
        sr.language_code = field(req, "language_code");
        sr.mode = field(req, "mode");
        // field() gives an empty string for an absent part, so leaving the mode out is refused
        // here as well; there is no default.
        if (sr.mode != "transcribe" && sr.mode != "translate") {
            send_error(res, 400, "\"mode\" must be transcribe or translate");
            return;
        }
        if (sr.model.empty() || sr.language_code.empty() || sr.language_code.size() > 16) {
            send_error(res, 400, "\"model\" and \"language_code\" are required");
            return;
        }
        answer_speech(res, *ctx.stt, sr, false, "/stt");
    });

    svr.Post("/chat-en", [&ctx](const httplib::Request& req, httplib::Response& res) {
        const auto user = require_user(req, res, ctx);
        if (!user) {
            return;
        }
        ChatRequest chat;
        try {
            chat = parse_chat_request(req.body);
        } catch (const std::invalid_argument& e) {
            send_error(res, 400, e.what());
            return;
        }
        int retry_after = 0;
        // Admission comes after parsing, so a malformed body uses up none of the user's allowance,
        // and before the upstream call, so a completion that then fails still counts. The key is
        // the user's id, so all of a user's sessions share one window.
        if (!ctx.chat_limiter->admit(user->user_id, retry_after)) {
            res.set_header("Retry-After", std::to_string(retry_after));
            send_error(res, 429,
                       "rate_limit_exceeded: too many requests, try again in " +
                           std::to_string(retry_after) + " s");
            return;
        }
        try {
            const std::string content = ctx.llm->complete(chat);
            send_json(res, 200,
                      {{"object", "chat.completion"},
                       {"model", chat.model},
                       {"choices", nlohmann::json::array(
                                       {{{"index", 0},
                                         {"message", {{"role", "assistant"}, {"content", content}}},
                                         {"finish_reason", "stop"}}})}});
        } catch (const UpstreamError& e) {
            log_line(std::string("/chat-en upstream failure: ") + e.what());
            send_error(res, e.status, e.what());
        }
    });

    svr.Post("/telemetry", [&ctx](const httplib::Request& req, httplib::Response& res) {
        const auto user = require_user(req, res, ctx);
        if (!user) {
            return;
        }
        // With exceptions switched off, unparsable input gives a discarded value that is not an
        // object. The event then stays empty and the 400 below covers bad JSON, a non-object and a
        // missing event alike.
        const auto j = nlohmann::json::parse(req.body, nullptr, false);
        std::string error;
        TelemetryEvent ev;
        if (j.is_object()) {
            ev.event = telemetry_field(j, "event", error);
            ev.details = telemetry_field(j, "details", error);
            ev.app_version = telemetry_field(j, "app_version", error);
            ev.os_type = telemetry_field(j, "os_type", error);
            ev.mode = telemetry_field(j, "mode", error);
        }
        if (ev.event.empty()) {
            send_error(res, 400, "expected a JSON object with a string \"event\"");
            return;
        }
        // Tested after the missing event, so a body with no event and unstorable details hears
        // about the event first. Nothing is stored when one field is at fault.
        if (!error.empty()) {
            send_error(res, 400, error);
            return;
        }
        // The time is the server's own; none is read from the body.
        ev.received_at = unix_now();
        ctx.db->insert_telemetry(user->user_id, ev);
        res.status = 204;
    });
}

}  // namespace tavaro::server
