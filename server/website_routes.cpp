/*
 * Serves the release description and a feedback form, and stores what the form sends. The release
 * file is read from the data folder at each request, so a replaced one is served without a
 * restart. A post passes the encoding check, the length check and the rate limiter, in that order,
 * before it reaches the database; each refusal sends the form back filled in and with the reason.
 * Visitors' text is escaped in `form_html`, and `send_page` adds the shared frame and headers.
 */
#include <fstream>
#include <sstream>

#include "server/http_server.h"
#include "server/stored_text.h"

namespace tavaro::server {

namespace {

// Characters (code points), as the page's maxlength counts them, not bytes:
// 5,000 characters of Hindi are some 15,000 bytes.
constexpr size_t kMaxMessage = 5000;
// For the platform and the e-mail. A longer value is cut without a word, where a message over its
// limit is refused.
constexpr size_t kMaxShortField = 254;

// Where a character begins: not a UTF-8 continuation byte, and not the "\n"
// of a "\r\n", which the browser sends for every line break its maxlength
// counted as one.
bool starts_character(const std::string& s, size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    return (c & 0xC0) != 0x80 && !(c == '\n' && i > 0 && s[i - 1] == '\r');
}

// "a\r\nb" counts as 3, since the "\n" goes with the "\r" before it; a "\n" on its own counts as
// one.
size_t count_characters(const std::string& s) {
    size_t n = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        n += starts_character(s, i) ? 1 : 0;
    }
    return n;
}

// At most `limit` characters, never cutting one in half.
std::string first_characters(const std::string& s, size_t limit) {
    size_t n = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        // `n` grows only where a character begins, so the cut falls just before the first one too
        // many. With a limit of 2, "a\r\nb" gives "a\r\n": the line break stays whole.
        if (starts_character(s, i) && n++ == limit) {
            return s.substr(0, i);
        }
    }
    return s;
}

// A field of either form encoding: the page posts multipart, since the HTTP
// library refuses url-encoded forms over 8 KB; older pages still post
// url-encoded.
std::string form_field(const httplib::Request& req, const char* name) {
    // A missing field gives an empty string in either encoding, so callers cannot tell it from an
    // empty one.
    if (req.is_multipart_form_data()) {
        return req.has_file(name) ? req.get_file_value(name).content : std::string();
    }
    return req.get_param_value(name);
}

// Works in one pass over the input, so the ampersand of a replacement is not escaped again. The
// double quote matters as much as the angle brackets, because `form_html` puts values inside
// quoted attributes.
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

// `body` is sent as it stands, so a caller must already have escaped whatever came from a visitor.
// The policy's exception for inline styles is what lets the style block in kPageHead work.
void send_page(httplib::Response& res, int status, const std::string& body) {
    res.status = status;
    // Nothing on these pages needs scripts or outside resources.
    res.set_header("Content-Security-Policy",
                   "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_content(kPageHead + body + kPageTail, "text/html; charset=utf-8");
}

// An empty `error` leaves out the error line, and an empty `platform` the visible note, though the
// hidden field is still sent. The maxlength values are the server's own constants, so the browser
// and the server use the same limits.
std::string form_html(const std::string& platform, const std::string& email,
                      const std::string& message, const std::string& error) {
    std::ostringstream o;
    o << "<h1>Send feedback or report a bug</h1>\n";
    if (!error.empty()) {
        o << "<p class=\"error\">" << html_escape(error) << "</p>\n";
    }
    o << "<form method=\"post\" action=\"/feedback.html\" enctype=\"multipart/form-data\">\n"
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

// The handlers keep a reference to `ctx`, so it must live as long as `svr` can answer requests.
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
        // The query may prefill both short fields. They are repaired before they are cut, so that
        // the limit counts the characters shown, replacement characters included.
        send_page(
            res, 200,
            form_html(
                first_characters(repaired_text(req.get_param_value("platform")), kMaxShortField),
                first_characters(repaired_text(req.get_param_value("email")), kMaxShortField), "",
                ""));
    });

    svr.Post("/feedback.html", [&ctx](const httplib::Request& req, httplib::Response& res) {
        FeedbackEntry e;
        e.received_at = unix_now();
        e.platform = first_characters(form_field(req, "platform"), kMaxShortField);
        e.email = first_characters(form_field(req, "email"), kMaxShortField);
        // Not cut here, so that a message that is too long is refused below instead of losing its
        // end unnoticed.
        e.message = form_field(req, "message");
        // Sent back repaired, so that what can be kept of it is not lost.
        for (const auto& [label, text] :
             {std::pair{"platform", &e.platform}, std::pair{"e-mail", &e.email},
              std::pair{"message", &e.message}}) {
            if (const std::string why = unstorable_reason(*text); !why.empty()) {
                // Only the first bad field is named, in the order listed above, but all three are
                // repaired because the form shows them all again.
                e.platform = repaired_text(e.platform);
                e.email = repaired_text(e.email);
                e.message = repaired_text(e.message);
                send_page(res, 400,
                          form_html(e.platform, e.email, first_characters(e.message, kMaxMessage),
                                    std::string("The ") + label + " " + why +
                                        "; please check the text below and send it again."));
                return;
            }
        }
        // An empty message counts as blank too, as the search then finds nothing. The text of the
        // length error repeats kMaxMessage as 5000, so the two have to change together.
        const bool blank = e.message.find_first_not_of(" \t\r\n") == std::string::npos;
        if (blank || count_characters(e.message) > kMaxMessage) {
            send_page(res, 400,
                      form_html(e.platform, e.email, first_characters(e.message, kMaxMessage),
                                blank ? "Please write a message."
                                      : "The message is too long (5000 characters at most)."));
            return;
        }
        // Checked after the form is valid, so a mistyped form does not use up
        // the address's posts.
        int retry_after = 0;
        // The header gives the wait in seconds and the page in minutes, rounded up: 60 s gives (60
        // + 59) / 60 = 1, and 61 s gives 2.
        if (!ctx.feedback_limiter->admit(req.remote_addr, retry_after)) {
            res.set_header("Retry-After", std::to_string(retry_after));
            // The message goes back into the form, so it is not lost.
            send_page(res, 429,
                      form_html(e.platform, e.email, e.message,
                                "Too many messages from your address. Please try again in " +
                                    std::to_string((retry_after + 59) / 60) + " minutes."));
            return;
        }
        ctx.db->insert_feedback(e);
        send_page(res, 200,
                  "<h1>Thank you!</h1>\n<p>Your feedback has been received.</p>\n"
                  "<p class=\"note\">You can close this page.</p>\n");
    });
}

}  // namespace tavaro::server
