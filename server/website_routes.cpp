#include <fstream>
#include <sstream>

#include "server/http_server.h"

namespace tavaro::server {

namespace {

constexpr size_t kMaxMessage = 5000;
constexpr size_t kMaxShortField = 254;

std::string html_escape(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (const char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

const char* const kPageHead = R"(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Tavaro feedback</title>
<style>
body{font-family:"Segoe UI",sans-serif;background:#0d1117;color:#e6edf3;max-width:560px;margin:40px auto;padding:0 16px}
label{display:block;margin-top:14px}
input,textarea{width:100%;box-sizing:border-box;padding:8px;margin-top:4px;background:#161b22;color:#e6edf3;border:1px solid #30363d;border-radius:6px}
textarea{height:180px}
button{margin-top:16px;padding:10px 18px;background:#2d6bb0;color:#fff;border:0;border-radius:6px;cursor:pointer}
.note{color:#8b949e}.error{color:#f85149}
</style></head><body>
)";

const char* const kPageTail = "</body></html>\n";

void send_page(httplib::Response& res, int status, const std::string& body) {
    res.status = status;
    // Nothing on these pages needs scripts or outside resources.
    res.set_header("Content-Security-Policy",
                   "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_content(kPageHead + body + kPageTail, "text/html; charset=utf-8");
}

std::string form_html(const std::string& platform, const std::string& email,
                      const std::string& message, const std::string& error) {
    std::ostringstream o;
    o << "<h1>Send feedback or report a bug</h1>\n";
    if (!error.empty()) {
        o << "<p class=\"error\">" << html_escape(error) << "</p>\n";
    }
    o << "<form method=\"post\" action=\"/feedback.html\">\n"
      << "<input type=\"hidden\" name=\"platform\" value=\"" << html_escape(platform) << "\">\n"
      << "<label>Your e-mail (optional)<input type=\"email\" name=\"email\" maxlength=\""
      << kMaxShortField << "\" value=\"" << html_escape(email) << "\"></label>\n"
      << "<label>What happened, or what would you like?<textarea name=\"message\" maxlength=\""
      << kMaxMessage << "\" required>" << html_escape(message) << "</textarea></label>\n"
      << "<button type=\"submit\">Send</button>\n</form>\n";
    if (!platform.empty()) {
        o << "<p class=\"note\">Platform: " << html_escape(platform) << "</p>\n";
    }
    return o.str();
}

}  // namespace

void install_website_routes(httplib::Server& svr, ServerContext& ctx) {
    svr.Get("/release.json", [&ctx](const httplib::Request&, httplib::Response& res) {
        std::ifstream in(ctx.options.data_dir / "release.json", std::ios::binary);
        if (!in) {
            send_json(res, 404, {{"error", "no release is published on this server"}});
            return;
        }
        std::ostringstream body;
        body << in.rdbuf();
        res.status = 200;
        res.set_content(body.str(), "application/json");
    });

    svr.Get("/feedback.html", [](const httplib::Request& req, httplib::Response& res) {
        send_page(res, 200,
                  form_html(req.get_param_value("platform").substr(0, kMaxShortField),
                            req.get_param_value("email").substr(0, kMaxShortField), "", ""));
    });

    svr.Post("/feedback.html", [&ctx](const httplib::Request& req, httplib::Response& res) {
        FeedbackEntry e;
        e.received_at = unix_now();
        e.platform = req.get_param_value("platform").substr(0, kMaxShortField);
        e.email = req.get_param_value("email").substr(0, kMaxShortField);
        e.message = req.get_param_value("message");
        const bool blank = e.message.find_first_not_of(" \t\r\n") == std::string::npos;
        if (blank || e.message.size() > kMaxMessage) {
            send_page(res, 400,
                      form_html(e.platform, e.email, e.message.substr(0, kMaxMessage),
                                blank ? "Please write a message."
                                      : "The message is too long (5000 characters at most)."));
            return;
        }
        ctx.db->insert_feedback(e);
        send_page(res, 200,
                  "<h1>Thank you!</h1>\n<p>Your feedback has been received.</p>\n"
                  "<p class=\"note\">You can close this page.</p>\n");
    });
}

}  // namespace tavaro::server
