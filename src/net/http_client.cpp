#include "net/http_client.h"

#include <curl/curl.h>

#include <array>
#include <cstddef>
#include <memory>
#include <mutex>

namespace tavaro::net {
namespace {

// curl_global_init is not thread-safe on every libcurl build, and requests
// start from many threads; the first one initialises for the process.
void init_curl_once() {
    static std::once_flag once;
    static CURLcode result = CURLE_OK;
    // The lambda does not throw, so a failed initialisation also counts as done: it is not
    // retried, and each later call throws with the same stored result.
    std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (result != CURLE_OK) {
        throw HttpError(
            HttpError::Kind::network,
            std::string("HTTP client initialisation failed: ") + curl_easy_strerror(result));
    }
}

// One connection cache, DNS cache and TLS session cache for every request of
// the process, so that requests to the same host reuse a kept-alive
// connection and pay the TCP and TLS handshakes once, not once each. curl
// asks for a lock per kind of shared data; each kind gets its own.
class SharedConnections final {
  public:
    SharedConnections() : share_(curl_share_init()) {
        if (share_ == nullptr) {
            // get() then returns null, and send leaves the share option out, so each request uses
            // its own connections.
            return;
        }
        curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &lock);
        curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &unlock);
        // curl hands this pointer back to lock and unlock, so the object must stay at one address
        // for as long as the share is in use.
        curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
        // A libcurl that cannot share one of these shares less; requests
        // work all the same.
        for (const curl_lock_data data :
             {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION}) {
            curl_share_setopt(share_, CURLSHOPT_SHARE, data);
        }
    }
    // Never cleaned up: requests may run on detached threads until the
    // process ends, and the system closes the sockets then.
    CURLSH* get() const { return share_; }

  private:
    // The access kind is ignored: readers take the mutex exclusively too. unlock finds the same
    // mutex because mutex_for depends only on data.
    static void lock(CURL* /*easy*/, curl_lock_data data, curl_lock_access /*access*/, void* self) {
        static_cast<SharedConnections*>(self)->mutex_for(data).lock();
    }
    static void unlock(CURL* /*easy*/, curl_lock_data data, void* self) {
        static_cast<SharedConnections*>(self)->mutex_for(data).unlock();
    }
    std::mutex& mutex_for(curl_lock_data data) {
        const auto i = static_cast<std::size_t>(data);
        // A kind beyond those known when this was compiled falls back to slot 0 instead of
        // indexing past the array.
        return mutexes_[i < kKinds ? i : 0];
    }

    static constexpr std::size_t kKinds = CURL_LOCK_DATA_LAST;
    CURLSH* share_;
    std::array<std::mutex, kKinds> mutexes_;
};

CURLSH* shared_connections() {
    // Built after curl_global_init, which init_curl_once has run.
    static auto* shared = new SharedConnections();
    return shared->get();
}

struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct MimeDeleter {
    void operator()(curl_mime* m) const { curl_mime_free(m); }
};

// State of one transfer, shared by both callbacks and send. curl calls them on the thread inside
// curl_easy_perform, so no lock is needed.
struct Sink {
    std::string body;
    std::string reason;
    std::size_t cap = 0;
    // Lets send tell a body over the cap from other write errors, which carry the same curl code.
    bool too_large = false;
};

extern "C" size_t write_body(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const size_t n = size * count;
    // The cap is inclusive: with a cap of 10 and 8 bytes held, a chunk of 2 is accepted and a
    // chunk of 3 ends the transfer. The chunk that would exceed it is not stored.
    if (sink->body.size() + n > sink->cap) {
        sink->too_large = true;
        return 0;  // makes curl stop with CURLE_WRITE_ERROR
    }
    sink->body.append(data, n);
    return n;
}

extern "C" size_t read_header(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const size_t n = size * count;
    // curl does not null-terminate header data, so the length has to come from n.
    std::string_view line(data, n);
    // Every status line (redirects and "100 Continue" included) resets the
    // phrase, so the last one wins.
    if (line.starts_with("HTTP/")) {
        sink->reason.clear();
        const auto first = line.find(' ');
        // In "HTTP/1.1 404 Not Found" the spaces are at 8 and 12, so the phrase starts at 13. A
        // status line without a phrase leaves reason empty.
        const auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
        if (second != std::string_view::npos) {
            std::string_view phrase = line.substr(second + 1);
            while (!phrase.empty() && (phrase.back() == '\r' || phrase.back() == '\n')) {
                phrase.remove_suffix(1);
            }
            sink->reason = std::string(phrase);
        }
    }
    // Any other count would make curl abort the transfer.
    return n;
}

// The label names the failing step in the message, as in "HTTP client setup failed (url)".
void check(CURLcode code, const char* what) {
    if (code != CURLE_OK) {
        throw HttpError(HttpError::Kind::bad_request, std::string("HTTP client setup failed (") +
                                                          what + "): " + curl_easy_strerror(code));
    }
}

std::string for_url(const std::string& url) {
    return " for url: " + url;
}

}  // namespace

// file_name and path stay empty, so send adds the value as plain form data without a file name.
FormPart FormPart::field(std::string name, std::string value) {
    FormPart p;
    p.name = std::move(name);
    p.value = std::move(value);
    return p;
}

FormPart FormPart::file(std::string name, std::string file_name, std::string content_type,
                        std::string bytes) {
    FormPart p;
    p.name = std::move(name);
    // The bytes travel in value like a plain field's; the file name is what makes the part a file
    // upload.
    p.value = std::move(bytes);
    p.file_name = std::move(file_name);
    p.content_type = std::move(content_type);
    return p;
}

FormPart FormPart::file_from_disk(std::string name, std::string file_name, std::string content_type,
                                  std::filesystem::path path) {
    FormPart p;
    p.name = std::move(name);
    p.file_name = std::move(file_name);
    p.content_type = std::move(content_type);
    // A non-empty path makes send stream the file from disk and ignore value. The file must
    // therefore still exist when the request is sent.
    p.path = std::move(path);
    return p;
}

HttpRequest HttpRequest::get(std::string url, std::chrono::milliseconds timeout) {
    HttpRequest r;
    r.method = Method::get;
    r.url = std::move(url);
    r.timeout = timeout;
    return r;
}

HttpRequest HttpRequest::post_json(std::string url, const nlohmann::json& body,
                                   std::chrono::milliseconds timeout) {
    HttpRequest r;
    r.method = Method::post;
    r.url = std::move(url);
    // dump throws nlohmann's own type_error, not HttpError, if a string in the body is not valid
    // UTF-8.
    r.body = body.dump();
    r.timeout = timeout;
    // Without this header curl would label the body as a URL-encoded form.
    r.header("Content-Type", "application/json");
    return r;
}

// No Content-Type is set here because curl writes it itself, with the boundary it generates. With
// no parts, send posts the empty body instead.
HttpRequest HttpRequest::post_multipart(std::string url, std::vector<FormPart> parts,
                                        std::chrono::milliseconds timeout) {
    HttpRequest r;
    r.method = Method::post;
    r.url = std::move(url);
    r.parts = std::move(parts);
    r.timeout = timeout;
    return r;
}

HttpRequest& HttpRequest::header(std::string name, std::string value) {
    // Appends without looking for the name, so adding a header twice sends it twice.
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
}

const HttpResponse& HttpResponse::raise_for_status() const {
    if (!ok()) {
        std::string text = "HTTP " + std::to_string(status);
        if (!reason.empty()) {
            text += ' ' + reason;
        }
        throw HttpError(HttpError::Kind::status, text + for_url(url), status);
    }
    // Returned so that calls can be chained, for example raise_for_status().json().
    return *this;
}

// Does not look at the status. An empty body is not valid JSON either and ends as bad_body.
nlohmann::json HttpResponse::json() const {
    try {
        return nlohmann::json::parse(body);
    } catch (const nlohmann::json::parse_error&) {
        // nlohmann's message quotes the bytes it stopped at; keep them out.
        throw HttpError(HttpError::Kind::bad_body, "answer is not valid JSON (HTTP " +
                                                       std::to_string(status) + ")" + for_url(url));
    }
}

namespace {

// libcurl's progress callback: a non-zero answer ends the transfer.
int check_abandoned(void* data, curl_off_t /*dltotal*/, curl_off_t /*dlnow*/,
                    curl_off_t /*ultotal*/, curl_off_t /*ulnow*/) {
    try {
        return (*static_cast<const std::function<bool()>*>(data))() ? 1 : 0;
    } catch (...) {
        // A failing predicate must not end a transfer nobody abandoned.
        return 0;
    }
}

}  // namespace

HttpResponse send(const HttpRequest& request) {
    init_curl_once();

    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) {
        throw HttpError(HttpError::Kind::network, "HTTP client could not create a handle");
    }
    CURL* h = easy.get();
    char error_buffer[CURL_ERROR_SIZE] = {};
    Sink sink;
    sink.cap = request.max_response_bytes;

    check(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer), "error buffer");
    check(curl_easy_setopt(h, CURLOPT_URL, request.url.c_str()), "url");
    check(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"), "protocols");
    // Signals cannot be used for time-outs in a multi-threaded process.
    check(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L), "nosignal");
    check(curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count())),
          "timeout");
    check(curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L), "verify peer");
    check(curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L), "verify host");
    if (!request.trusted_ca_pem.empty()) {
        curl_blob blob{const_cast<char*>(request.trusted_ca_pem.data()),
                       request.trusted_ca_pem.size(), CURL_BLOB_NOCOPY};
        check(curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob), "trusted authorities");
    }
    if (CURLSH* share = shared_connections(); share != nullptr) {
        check(curl_easy_setopt(h, CURLOPT_SHARE, share), "shared connections");
    }
    check(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &write_body), "write function");
    check(curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink), "write data");
    check(curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &read_header), "header function");
    check(curl_easy_setopt(h, CURLOPT_HEADERDATA, &sink), "header data");
    check(curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, ""), "accept encoding");
    if (request.follow_redirects) {
        check(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L), "follow location");
        check(curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L), "max redirects");
        check(curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"), "redirect protocols");
    }

    std::unique_ptr<curl_slist, SlistDeleter> headers;
    for (const auto& [name, value] : request.headers) {
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        curl_slist* next = curl_slist_append(headers.get(), line.c_str());
        if (next == nullptr) {
            throw HttpError(HttpError::Kind::bad_request, "HTTP client out of memory (headers)");
        }
        headers.release();
        headers.reset(next);
    }
    // curl would otherwise send "Expect: 100-continue" for uploads and wait
    // for an answer some servers never give.
    if (request.method == HttpRequest::Method::post) {
        curl_slist* next = curl_slist_append(headers.get(), "Expect:");
        if (next == nullptr) {
            throw HttpError(HttpError::Kind::bad_request, "HTTP client out of memory (headers)");
        }
        headers.release();
        headers.reset(next);
    }
    if (headers) {
        check(curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()), "headers");
    }

    std::unique_ptr<curl_mime, MimeDeleter> mime;
    if (request.method == HttpRequest::Method::post) {
        if (!request.parts.empty()) {
            mime.reset(curl_mime_init(h));
            if (!mime) {
                throw HttpError(HttpError::Kind::bad_request, "HTTP client out of memory (form)");
            }
            for (const FormPart& p : request.parts) {
                curl_mimepart* part = curl_mime_addpart(mime.get());
                if (part == nullptr) {
                    throw HttpError(HttpError::Kind::bad_request,
                                    "HTTP client out of memory (form part)");
                }
                check(curl_mime_name(part, p.name.c_str()), "form part name");
                if (!p.path.empty()) {
                    const CURLcode code = curl_mime_filedata(part, p.path.string().c_str());
                    if (code != CURLE_OK) {
                        throw HttpError(HttpError::Kind::bad_request, "cannot read upload file " +
                                                                          p.path.string() + ": " +
                                                                          curl_easy_strerror(code));
                    }
                } else {
                    check(curl_mime_data(part, p.value.data(), p.value.size()), "form data");
                }
                // Set after filedata, which would otherwise name the part
                // after the file on disk.
                if (!p.file_name.empty()) {
                    check(curl_mime_filename(part, p.file_name.c_str()), "form file name");
                }
                if (!p.content_type.empty()) {
                    check(curl_mime_type(part, p.content_type.c_str()), "form content type");
                }
            }
            check(curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get()), "form");
        } else {
            check(curl_easy_setopt(h, CURLOPT_POST, 1L), "post");
            check(curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                                   static_cast<curl_off_t>(request.body.size())),
                  "body size");
            check(curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data()), "body");
        }
    } else {
        check(curl_easy_setopt(h, CURLOPT_HTTPGET, 1L), "get");
    }

    if (request.abandoned) {
        check(curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &check_abandoned), "progress function");
        check(curl_easy_setopt(h, CURLOPT_XFERINFODATA, &request.abandoned), "progress data");
        check(curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L), "progress");
    }
    const CURLcode code = curl_easy_perform(h);
    if (code != CURLE_OK) {
        if (sink.too_large) {
            throw HttpError(HttpError::Kind::too_large,
                            "answer larger than " + std::to_string(request.max_response_bytes) +
                                " bytes" + for_url(request.url));
        }
        std::string text = curl_easy_strerror(code);
        if (error_buffer[0] != '\0') {
            text += " (";
            text += error_buffer;
            text += ')';
        }
        if (code == CURLE_ABORTED_BY_CALLBACK) {
            throw HttpError(HttpError::Kind::network,
                            "request abandoned: the application is closing" + for_url(request.url));
        }
        const auto kind =
            code == CURLE_OPERATION_TIMEDOUT ? HttpError::Kind::timeout : HttpError::Kind::network;
        throw HttpError(kind, text + for_url(request.url));
    }

    HttpResponse response;
    check(curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status), "status");
    char* effective = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK &&
        effective != nullptr) {
        response.url = effective;
    } else {
        response.url = request.url;
    }
    response.reason = std::move(sink.reason);
    response.body = std::move(sink.body);
    return response;
}

}  // namespace tavaro::net
