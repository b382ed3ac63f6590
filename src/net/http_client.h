#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tavaro::net {

// One part of a multipart/form-data upload. A file part carries a file name
// and its bytes, either in memory or read from `path` when `path` is set.
struct FormPart {
    std::string name;
    std::string value;      // the bytes (file part) or the text (form field)
    std::string file_name;  // empty for a plain form field
    std::string content_type;
    std::filesystem::path path;  // when set, the bytes come from this file

    static FormPart field(std::string name, std::string value);
    static FormPart file(std::string name, std::string file_name, std::string content_type,
                         std::string bytes);
    static FormPart file_from_disk(std::string name, std::string file_name,
                                   std::string content_type, std::filesystem::path path);
};

struct HttpRequest {
    enum class Method { get, post };

    Method method = Method::get;
    std::string url;
    // Sent as given. Values of credential headers (Authorization, apikey)
    // never appear in a failure description.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;             // raw body of a POST without parts
    std::vector<FormPart> parts;  // non-empty: the POST is multipart/form-data
    std::chrono::milliseconds timeout{30000};
    std::size_t max_response_bytes = 8 * 1024 * 1024;
    bool follow_redirects = false;  // only for requests that carry no credential
    // PEM certificates of the authorities trusted instead of the system's
    // (a server with a private authority); empty: the system's.
    std::string trusted_ca_pem;
    // Asked while the transfer runs (several times a second); true ends it
    // at once with a network error. Empty: the transfer runs its course.
    std::function<bool()> abandoned;

    static HttpRequest get(std::string url, std::chrono::milliseconds timeout);
    // A POST with a JSON body and "Content-Type: application/json".
    static HttpRequest post_json(std::string url, const nlohmann::json& body,
                                 std::chrono::milliseconds timeout);
    static HttpRequest post_multipart(std::string url, std::vector<FormPart> parts,
                                      std::chrono::milliseconds timeout);

    HttpRequest& header(std::string name, std::string value);
};

struct HttpResponse {
    long status = 0;
    std::string reason;  // the status line's reason phrase, possibly empty
    std::string body;
    std::string url;  // the address that answered

    bool ok() const { return status >= 200 && status <= 299; }

    // Throws HttpError (kind status) unless the status is within 200-299.
    const HttpResponse& raise_for_status() const;

    // Parses the body. Throws HttpError (kind bad_body) when it is not JSON;
    // the description never quotes the body, which may hold credentials.
    nlohmann::json json() const;
};

class HttpError : public std::runtime_error {
  public:
    enum class Kind { network, timeout, too_large, status, bad_body, bad_request };

    HttpError(Kind kind, const std::string& description, long status = 0)
        : std::runtime_error(description), kind_(kind), status_(status) {}

    Kind kind() const { return kind_; }
    long status() const { return status_; }  // 0 unless kind is status

  private:
    Kind kind_;
    long status_;
};

// Sends one request on an easy handle of its own and returns the answer,
// whatever its status. Connections are kept alive and shared by every
// request of the process: a request to a host reuses an idle connection to
// it when there is one. Callable from any thread. Throws HttpError for a
// transport failure (no connection, time-out, TLS, an answer larger than
// `max_response_bytes`); the description is curl's text and the address.
HttpResponse send(const HttpRequest& request);

}  // namespace tavaro::net
