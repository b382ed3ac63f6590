/*
 * Lists the files of a hub repository and downloads one file per call over libcurl, checking it
 * before it takes its final name. The listing gives each file a size and, where the hub has one, a
 * hash, and these later judge the download. Bytes go to a sibling ending in .part and into running
 * hashes at the same time, so the byte count, the hash state and the part file have to move
 * together, and a restart resets all three. A broken connection continues through a Range request.
 * Failures leave as HubError, whose kind tells network, disk, cancellation and bad content apart.
 */
#include "server/hub_download.h"

#include <curl/curl.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>
#include <utility>

#include "platform/replace_file.h"
#include "server/git_blob_hash.h"

namespace tavaro::server {
namespace {

// A connection that broke after delivering bytes is resumed at once this
// many times in one pull; one that delivers nothing fails, and the next
// pull resumes from the part file.
constexpr int kMaxResumes = 10;
constexpr auto kResumePause = std::chrono::milliseconds(500);
// Limits one page of a listing, since list_files starts an empty body for each page; with
// kMaxListingPages the total is bounded as well.
constexpr std::size_t kMaxListingBytes = 16 * 1024 * 1024;
// An error body longer than this is cut, so its JSON no longer parses and the message carries the
// status without the hub's own words.
constexpr std::size_t kMaxErrorBody = 4096;
constexpr int kMaxListingPages = 100;

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char above 0x7F can be.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// The lambda only stores the result and the throw comes after call_once, so the flag counts as
// done even on failure: the initialisation is not tried again, and each later request reports the
// same error.
void init_curl_once() {
    static std::once_flag once;
    static CURLcode result = CURLE_OK;
    std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (result != CURLE_OK) {
        throw HubError(HubError::Kind::network,
                       std::string("initialising libcurl failed: ") + curl_easy_strerror(result));
    }
}

class Sha256 final {
  public:
    Sha256() { reset(); }
    void reset() { crypto_hash_sha256_init(&state_); }
    void update(const char* data, std::size_t size) {
        crypto_hash_sha256_update(&state_, reinterpret_cast<const unsigned char*>(data), size);
    }
    // Finalising ends the computation, so this may be called once per reset(); further update()
    // calls need a reset() first. The text is 64 lower-case digits plus a terminating NUL, which
    // is why listed hashes are lowered before they are compared.
    std::string hex() {
        std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
        crypto_hash_sha256_final(&state_, digest.data());
        std::array<char, crypto_hash_sha256_BYTES * 2 + 1> text{};
        sodium_bin2hex(text.data(), text.size(), digest.data(), digest.size());
        return text.data();
    }

  private:
    crypto_hash_sha256_state state_{};
};

bool is_hex(const std::string& text, std::size_t length) {
    return text.size() == length && std::all_of(text.begin(), text.end(), [](unsigned char c) {
               return std::isxdigit(c) != 0;
           });
}

// The hashes a file is checked with, fed as its bytes are written. The git
// blob id is kept only for files the hub keeps in git (no SHA-256 listed).
class FileHashes final {
  public:
    // Keeps a reference, so the HubFile has to outlive this object.
    explicit FileHashes(const HubFile& file) : file_(file) { reset(); }
    void reset() {
        sha256_.reset();
        if (checks_blob()) {
            // A git blob id hashes the content's length ahead of the content, so the size must be
            // known before the first byte and the object is built anew on each reset.
            blob_.emplace(file_.size);
        }
    }
    void update(const char* data, std::size_t size) {
        sha256_.update(data, size);
        if (blob_) {
            blob_->update(data, size);
        }
    }
    // A listed SHA-256 takes precedence and the git id is then not compared. With neither a
    // SHA-256 nor a 40-digit id there is no hash to check, and download() will not reuse an
    // earlier part file.
    bool checks_blob() const { return file_.sha256.empty() && is_hex(file_.oid, 40); }
    std::string sha256() { return sha256_.hex(); }
    std::string blob_id() { return blob_ ? blob_->hex() : std::string(); }

  private:
    const HubFile& file_;
    Sha256 sha256_;
    std::optional<GitBlobHash> blob_;
};

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

// curl_easy_setopt is variadic and reads the argument as the type the option expects, so numbers
// must be passed as long (1L, not 1); T hands the caller's type through unchanged.
template <typename T>
void set_option(CURL* curl, CURLoption option, T value) {
    if (const CURLcode rc = curl_easy_setopt(curl, option, value); rc != CURLE_OK) {
        throw HubError(
            HubError::Kind::network,
            std::string("setting up the HTTP request failed: ") + curl_easy_strerror(rc));
    }
}

// libcurl keeps its time-outs in milliseconds in an int and refuses
// anything longer (about 24 days): a longer wait is that long.
long seconds_for_curl(std::chrono::seconds s) {
    // This is 2147483 seconds. The lower bound of 1 matters too: libcurl reads 0 as its default or
    // as no limit, so a setting of 0 becomes one second.
    constexpr std::chrono::seconds::rep kMost = 2147483647 / 1000;
    return static_cast<long>(std::clamp<std::chrono::seconds::rep>(s.count(), 1, kMost));
}

// What one response's headers said; reset at each status line, so that a
// redirect's headers never stand for the answer behind it.
struct ResponseHeaders {
    std::string content_range;
    std::string repo_commit;
    std::string link;
    bool fresh = true;  // no byte of this response's body seen yet
};

// Called by libcurl once per header line, which is not NUL-terminated. Any return value other than
// the full length makes libcurl abort the transfer, so lines of no interest return it as well.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* headers = static_cast<ResponseHeaders*>(user);
    const std::string line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) {
        *headers = ResponseHeaders{};
        return size * count;
    }
    const auto colon = line.find(':');
    if (colon == std::string::npos) {
        return size * count;
    }
    const std::string name = lower(line.substr(0, colon));
    std::string value = line.substr(colon + 1);
    const auto first = value.find_first_not_of(" \t");
    const auto last = value.find_last_not_of(" \t\r\n");
    // A value of blanks alone leaves first at npos and becomes empty; otherwise the blanks around
    // it and the line end are cut, so open_for can compare from the first character.
    value = first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
    if (name == "content-range") {
        headers->content_range = value;
    } else if (name == "x-repo-commit") {
        headers->repo_commit = value;
    } else if (name == "link") {
        headers->link = value;
    }
    return size * count;
}

// The common part of every request: the address, redirects over HTTP(S)
// only, the token, a name for the logs of the hub.
CurlHandle new_request(const HubSettings& settings, const std::string& url, HeaderList& headers,
                       ResponseHeaders& response) {
    // No option here turns error statuses into curl errors, so a 404 ends with CURLE_OK and its
    // body. Callers have to look at the status as well as at the CURLcode.
    init_curl_once();
    CurlHandle curl(curl_easy_init());
    if (!curl) {
        throw HubError(HubError::Kind::network, "creating an HTTP request failed");
    }
    CURL* c = curl.get();
    // libcurl copies string options, so url need not outlive this call. The response and header
    // list are only pointed to: callers declare both before the handle, so that they are destroyed
    // after it.
    set_option(c, CURLOPT_URL, url.c_str());
    // Keeps libcurl from using signals for time-outs, which does not work in a program with
    // several threads.
    set_option(c, CURLOPT_NOSIGNAL, 1L);
    set_option(c, CURLOPT_FOLLOWLOCATION, 1L);
    set_option(c, CURLOPT_MAXREDIRS, 10L);
    set_option(c, CURLOPT_PROTOCOLS_STR, "http,https");
    set_option(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set_option(c, CURLOPT_USERAGENT, "tavaro-server/" TAVARO_VERSION);
    set_option(c, CURLOPT_HEADERFUNCTION, &on_header);
    set_option(c, CURLOPT_HEADERDATA, &response);
    if (!settings.token.empty()) {
        // libcurl sends a custom Authorization header to the first host
        // only: the storage a file redirects to never sees the token.
        const std::string auth = "Authorization: Bearer " + settings.token;
        headers.reset(curl_slist_append(nullptr, auth.c_str()));
        if (!headers) {
            throw HubError(HubError::Kind::network, "building the request headers failed");
        }
        set_option(c, CURLOPT_HTTPHEADER, headers.get());
    }
    return curl;
}

// Gives the status of the latest response; 0 means that no response has arrived.
long response_status(CURL* c) {
    long status = 0;
    if (curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) {
        return 0;
    }
    return status;
}

// The hub's own words from an error body ({"error": "..."}), shortened.
std::string hub_reason(const std::string& body) {
    std::string reason;
    try {
        const auto j = nlohmann::json::parse(body);
        if (j.is_object() && j.contains("error") && j["error"].is_string()) {
            reason = j["error"].get<std::string>();
        }
    } catch (const nlohmann::json::exception&) {
        // not JSON: no reason to quote
    }
    if (reason.size() > 200) {
        reason = reason.substr(0, 200) + "...";
    }
    // Control characters, line breaks included, become blanks so that the quoted reason stays on
    // one line of the message.
    for (char& ch : reason) {
        if (static_cast<unsigned char>(ch) < 0x20) {
            ch = ' ';
        }
    }
    return reason;
}

// Builds the error and leaves the throwing to the caller. The numeric status is passed along too,
// so a caller can tell cases apart without reading the text.
HubError status_error(const std::string& what, long status, const std::string& body) {
    std::string message = what + ": the hub answered " + std::to_string(status);
    if (const std::string reason = hub_reason(body); !reason.empty()) {
        message += " (" + reason + ")";
    }
    if (status == 401 || status == 403) {
        message +=
            "; the model is private or gated (a token in HF_TOKEN may help) or not "
            "served there";
    } else if (status == 404) {
        message += "; check the name";
    }
    return {HubError::Kind::status, message, status};
}

// Prefers libcurl's detailed text. The callers zero the error buffer first, so an empty string
// means libcurl wrote nothing and the general text for the code is used.
std::string transfer_failure(CURLcode rc, const char* detail) {
    std::string text = detail[0] != '\0' ? detail : curl_easy_strerror(rc);
    return text;
}

// Returning 0 for a chunk that would pass the limit makes libcurl stop with CURLE_WRITE_ERROR,
// which list_files reports as a listing that is too large.
std::size_t append_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* body = static_cast<std::string*>(user);
    const std::size_t n = size * count;
    if (body->size() + n > kMaxListingBytes) {
        return 0;
    }
    body->append(data, n);
    return n;
}

// The address after rel="next" in a Link header, or "".
std::string next_page(const std::string& link) {
    // Goes through the comma-separated links in turn. With link A marked rel="prev" and link B
    // marked rel="next", the first pass finds no match and moves start behind the comma, and the
    // second returns B. Only the parameters are lowered; the address keeps its case.
    for (std::size_t start = 0; start < link.size();) {
        const auto open = link.find('<', start);
        const auto close = link.find('>', open);
        if (open == std::string::npos || close == std::string::npos) {
            break;
        }
        const auto end = link.find(',', close);
        // For the last link end is npos and the length wraps to a huge number, which substr cuts
        // to the rest of the string.
        const std::string params = lower(link.substr(close + 1, end - close - 1));
        if (params.find("rel=\"next\"") != std::string::npos ||
            params.find("rel=next") != std::string::npos) {
            return link.substr(open + 1, close - open - 1);
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return {};
}

// Escapes each segment by itself, because escaping the whole path would turn its slashes into %2F.
// The path "a b/c" gives "a%20b/c".
std::string escape_segments(const std::string& path) {
    std::string out;
    std::size_t start = 0;
    // The comparison includes path.size() so that a path ending in a slash gets one last, empty
    // segment; the break below ends the loop.
    while (start <= path.size()) {
        const auto slash = path.find('/', start);
        const std::string segment =
            path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        char* escaped =
            curl_easy_escape(nullptr, segment.c_str(), static_cast<int>(segment.size()));
        if (escaped == nullptr) {
            throw HubError(HubError::Kind::bad_answer, "escaping \"" + path + "\" failed");
        }
        out += escaped;
        curl_free(escaped);
        if (slash == std::string::npos) {
            break;
        }
        out += '/';
        start = slash + 1;
    }
    return out;
}

// A missing path or size throws a JSON exception, which list_files turns into bad_answer. For a
// file in LFS the git id belongs to the small pointer file, so the content is judged by the
// SHA-256 and size in the "lfs" object. An "lfs" object without a usable SHA-256 is refused rather
// than downloaded unchecked.
HubFile parse_entry(const nlohmann::json& entry) {
    HubFile f;
    f.path = entry.at("path").get<std::string>();
    f.size = entry.at("size").get<std::uint64_t>();
    f.oid = entry.value("oid", std::string());
    if (const auto lfs = entry.find("lfs"); lfs != entry.end() && lfs->is_object()) {
        f.sha256 = lower(lfs->value("oid", std::string()));
        f.size = lfs->value("size", f.size);
        if (!is_hex(f.sha256, 64)) {
            throw HubError(HubError::Kind::bad_answer,
                           f.path + ": the hub's listing has no usable SHA-256");
        }
    }
    return f;
}

// One file's transfer: appends to the part file, hashing as it writes, and
// starts the file again when the server sends all of it instead of the rest.
class PartTransfer final {
  public:
    // The part file must hold exactly `present` bytes and `hash` must have been fed those same
    // bytes. The file, hash and progress are held by reference and must outlive the transfer.
    PartTransfer(const HubFile& file, std::filesystem::path part, std::uint64_t present,
                 FileHashes& hash, DownloadProgress& progress)
        : file_(file),
          part_(std::move(part)),
          present_(present),
          hash_(hash),
          progress_(progress) {}

    struct Outcome {
        CURLcode code = CURLE_OK;
        long status = 0;
        std::string detail;          // curl's error text
        std::string error_body;      // the body of an error status
        std::uint64_t received = 0;  // bytes of the file written this time
        std::string revision;
    };

    // Makes one request and does not throw for a failed transfer: the result is spread over the
    // Outcome and the accessors below, and fetch_into decides between retrying and failing. The
    // object keeps its counters and failure texts, so each attempt uses a new one.
    Outcome run(const HubSettings& settings, const std::string& url) {
        HeaderList headers;
        ResponseHeaders response;
        CurlHandle curl = new_request(settings, url, headers, response);
        CURL* c = curl.get();
        curl_ = c;
        response_ = &response;
        std::array<char, CURL_ERROR_SIZE> error{};
        set_option(c, CURLOPT_ERRORBUFFER, error.data());
        set_option(c, CURLOPT_WRITEFUNCTION, &PartTransfer::on_data);
        set_option(c, CURLOPT_WRITEDATA, this);
        set_option(c, CURLOPT_NOPROGRESS, 0L);
        set_option(c, CURLOPT_XFERINFOFUNCTION, &PartTransfer::on_progress);
        set_option(c, CURLOPT_XFERINFODATA, this);
        // libcurl's own low-speed limit averages over several seconds, so a
        // stall would show late; the progress callback watches for it.
        set_option(c, CURLOPT_CONNECTTIMEOUT, seconds_for_curl(settings.download_timeout));
        stall_limit_ = settings.download_timeout;
        last_data_ = std::chrono::steady_clock::now();
        // An open-ended range: with 400 bytes present it is "400-", everything from offset 400 on.
        // With nothing present no range is sent and a 200 is the normal answer.
        const std::string range = std::to_string(present_) + "-";
        if (present_ > 0) {
            set_option(c, CURLOPT_RANGE, range.c_str());
        }
        Outcome out;
        out.code = curl_easy_perform(c);
        // A stall and a cancellation both end the transfer from the progress callback with the
        // same code. Renaming the stall to a time-out lets fetch_into resume it, while a remaining
        // abort means that the user cancelled.
        if (out.code == CURLE_ABORTED_BY_CALLBACK && stalled_) {
            out.code = CURLE_OPERATION_TIMEDOUT;
        }
        out.status = response_status(c);
        out.detail = error.data();
        out.error_body = error_body_;
        out.received = received_;
        out.revision = response.repo_commit;
        if (out_.is_open()) {
            out_.close();
            // Closing flushes the stream's buffer, so a full disk may show only here, after the
            // last write seemed to succeed. An earlier failure text is kept, as it is closer to
            // the cause.
            if (out_.fail() && write_failure_.empty()) {
                write_failure_ = "writing " + part_.string() + " failed";
            }
        }
        return out;
    }

    std::uint64_t present() const { return present_; }
    bool too_long() const { return too_long_; }
    const std::string& write_failure() const { return write_failure_; }
    const std::string& range_failure() const { return range_failure_; }

  private:
    static std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
        return static_cast<PartTransfer*>(user)->take(data, size * count);
    }

    static int on_progress(void* user, curl_off_t /*dltotal*/, curl_off_t dlnow,
                           curl_off_t /*ultotal*/, curl_off_t /*ulnow*/) {
        return static_cast<PartTransfer*>(user)->keep_going(dlnow) ? 0 : 1;
    }

    // libcurl calls back at least once a second, also while nothing arrives.
    bool keep_going(curl_off_t received) {
        // Cancellation is tested before the stall, so a download that is both is reported as
        // cancelled.
        if (progress_.cancelled()) {
            return false;
        }
        const auto now = std::chrono::steady_clock::now();
        // The clock starts in run() and restarts whenever libcurl's count changes, so waiting for
        // the first byte is limited too. With a limit of 10 s, a count that last changed at second
        // 5 ends the transfer at the first callback from second 15 on.
        if (received != last_received_) {
            last_received_ = received;
            last_data_ = now;
        } else if (now - last_data_ >= stall_limit_) {
            stalled_ = true;
            return false;
        }
        return true;
    }

    // Returning less than n stops the transfer with a write error, so each such path first records
    // its reason in a flag or text. The body of an error status is collected up to its limit but
    // still returned as taken, so the transfer ends normally and the status can be reported.
    std::size_t take(const char* data, std::size_t n) {
        const long status = response_status(curl_);
        if (status != 200 && status != 206) {
            if (error_body_.size() < kMaxErrorBody) {
                error_body_.append(data, std::min(n, kMaxErrorBody - error_body_.size()));
            }
            return n;
        }
        if (response_->fresh) {
            response_->fresh = false;
            // The part file is opened only at the first body byte of a 200 or 206, so an error
            // answer leaves what an earlier run saved untouched.
            if (!open_for(status)) {
                return 0;
            }
        }
        // Tested before writing: with a size of 1000 and 990 bytes present, a chunk of 20 is
        // refused whole and nothing of it reaches the part file.
        if (present_ + n > file_.size) {
            too_long_ = true;
            return 0;
        }
        out_.write(data, static_cast<std::streamsize>(n));
        if (!out_) {
            write_failure_ = "writing " + part_.string() + " failed: " + std::strerror(errno);
            return 0;
        }
        // Hash and counters move only after the write was accepted, so they do not run ahead of
        // what was handed to the stream.
        hash_.update(data, n);
        present_ += n;
        received_ += n;
        progress_.add_bytes(n);
        return n;
    }

    // A 206 must continue exactly where the part file ends; a 200 is the
    // whole file, so what the part file held goes.
    bool open_for(long status) {
        std::ios::openmode mode = std::ios::binary | std::ios::out;
        if (status == 206) {
            // With 400 bytes present, "bytes 400-999/1000" matches and the body is appended. A
            // range that starts elsewhere would put bytes in the wrong place.
            const std::string expected = "bytes " + std::to_string(present_) + "-";
            if (lower(response_->content_range).rfind(expected, 0) != 0) {
                range_failure_ = "the server sent the range \"" + response_->content_range +
                                 "\" when asked for bytes " + std::to_string(present_) + "-";
                return false;
            }
            mode |= std::ios::app;
        } else {
            mode |= std::ios::trunc;
            // Opening with trunc drops the old bytes, so the count, the hash and the shown
            // progress go back to zero with them.
            if (present_ > 0) {
                present_ = 0;
                hash_.reset();
                progress_.restart_file();
            }
        }
        out_.open(part_, mode);
        if (!out_) {
            write_failure_ = "opening " + part_.string() + " failed: " + std::strerror(errno);
            return false;
        }
        return true;
    }

    const HubFile& file_;
    std::filesystem::path part_;
    // Bytes of the file held in the part, earlier runs included, whereas received_ counts what
    // this transfer wrote; only the latter tells whether a broken connection made headway.
    std::uint64_t present_;
    FileHashes& hash_;
    DownloadProgress& progress_;
    CURL* curl_ = nullptr;
    ResponseHeaders* response_ = nullptr;
    std::ofstream out_;
    std::chrono::seconds stall_limit_{10};
    std::chrono::steady_clock::time_point last_data_{};
    curl_off_t last_received_ = 0;
    bool stalled_ = false;
    std::uint64_t received_ = 0;
    std::string error_body_;
    bool too_long_ = false;
    std::string write_failure_;
    std::string range_failure_;
};

// Failures of the connection, where another attempt can succeed. A write error is not among them,
// since it comes from this side's own callbacks.
bool transient(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_PARTIAL_FILE:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_SSL_CONNECT_ERROR:
            return true;
        default:
            return false;
    }
}

// Hashes what an earlier run left in the part file, so that the hash of
// the whole file is ready when the rest has arrived.
void hash_existing(const std::filesystem::path& part, std::uint64_t size, FileHashes& hash) {
    std::ifstream in(part, std::ios::binary);
    if (!in) {
        throw HubError(HubError::Kind::disk,
                       "reading " + part.string() + " failed: " + std::strerror(errno));
    }
    std::vector<char> buffer(1 << 20);
    std::uint64_t left = size;
    while (left > 0) {
        const auto chunk =
            static_cast<std::streamsize>(std::min<std::uint64_t>(left, buffer.size()));
        in.read(buffer.data(), chunk);
        // A short read means the file no longer has the size measured before; going on would leave
        // the hash out of step with the part file.
        if (in.gcount() != chunk) {
            throw HubError(HubError::Kind::disk, "reading " + part.string() + " failed");
        }
        hash.update(buffer.data(), static_cast<std::size_t>(chunk));
        left -= static_cast<std::uint64_t>(chunk);
    }
}

// An error, such as a missing file, counts as 0: for a part file that means there is nothing to
// resume.
std::uint64_t size_on_disk(const std::filesystem::path& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : static_cast<std::uint64_t>(size);
}

void remove_quietly(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

// Sleeps in steps of 20 ms so that a cancellation is noticed during the pause rather than after
// it.
void pause_unless_cancelled(const DownloadProgress& progress) {
    const auto until = std::chrono::steady_clock::now() + kResumePause;
    while (!progress.cancelled() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Brings the part file to the file's size, resuming where it ends and
// again after a connection that breaks once bytes arrived. Throws HubError.
void fetch_into(const HubSettings& settings, const std::string& repo, const HubFile& file,
                const std::filesystem::path& part, const std::string& url, std::uint64_t& present,
                FileHashes& hash, DownloadProgress& progress, std::string& revision) {
    int resumes = 0;
    for (;;) {
        if (progress.cancelled()) {
            throw HubError(HubError::Kind::cancelled, file.path + ": the download was cancelled");
        }
        if (present == file.size && file.size > 0) {
            return;  // complete from an earlier run that stopped before checking it
        }
        PartTransfer transfer(file, part, present, hash, progress);
        const auto out = transfer.run(settings, url);
        // Taken over before any check below can throw or retry, since a 200 answer may have moved
        // the count back to zero. The hash is shared by reference and already agrees with it.
        present = transfer.present();
        if (revision.empty()) {
            revision = out.revision;
        }
        // The causes recorded by the transfer come before the curl code, because each of those
        // callbacks' refusals looks like the same write error there. A disk failure keeps the part
        // file; surplus bytes or a wrong range delete it.
        if (!transfer.write_failure().empty()) {
            throw HubError(HubError::Kind::disk, file.path + ": " + transfer.write_failure());
        }
        if (transfer.too_long()) {
            remove_quietly(part);
            throw HubError(HubError::Kind::verification, file.path + ": expected " +
                                                             std::to_string(file.size) +
                                                             " bytes, got more from " + url);
        }
        if (!transfer.range_failure().empty()) {
            remove_quietly(part);
            throw HubError(HubError::Kind::bad_answer,
                           file.path + ": " + transfer.range_failure() + " (" + url + ")");
        }
        if (out.code == CURLE_ABORTED_BY_CALLBACK) {
            throw HubError(HubError::Kind::cancelled, file.path + ": the download was cancelled");
        }
        // This cannot loop: the next request has nothing present and sends no range, and a 416 to
        // that one falls through to the status error below.
        if (out.code == CURLE_OK && out.status == 416 && present > 0) {
            // The part file is past what the server has now: start over.
            remove_quietly(part);
            present = 0;
            hash.reset();
            progress.restart_file();
            continue;
        }
        if (out.code == CURLE_OK && out.status != 200 && out.status != 206) {
            throw status_error(file.path + " of " + repo, out.status, out.error_body);
        }
        if (out.code == CURLE_OK) {
            // The write callback is not called for an empty body, yet the later move needs a file
            // to exist.
            if (file.size == 0 && !std::filesystem::exists(part)) {
                // An empty body never opened the file.
                std::ofstream(part, std::ios::binary | std::ios::trunc).close();
            }
            return;
        }
        const std::string reason = out.code == CURLE_OPERATION_TIMEDOUT
                                       ? "no data for " +
                                             std::to_string(settings.download_timeout.count()) +
                                             " s (HF_HUB_DOWNLOAD_TIMEOUT)"
                                       : transfer_failure(out.code, out.detail.c_str());
        // A break after 300 new bytes is resumed, one before any new byte is not, so an
        // unreachable server fails at once. The part file stays either way.
        if (transient(out.code) && out.received > 0 && resumes < kMaxResumes) {
            ++resumes;
            pause_unless_cancelled(progress);
            continue;
        }
        throw HubError(HubError::Kind::network,
                       file.path + ": downloading " + url + " failed after " +
                           std::to_string(present) + " of " + std::to_string(file.size) +
                           " bytes: " + reason + "; pulling again resumes there");
    }
}

// Why the part file is not the hub's file, or "" when it is; the SHA-256
// of what it holds goes to `sha256`.
std::string check_part(const HubFile& file, const std::filesystem::path& part, FileHashes& hash,
                       std::string& sha256) {
    // Measures the file itself instead of trusting the running count. The hashes cover the bytes
    // as they were read or written, so this is the check on what the disk holds, and a short file
    // is reported by size.
    const std::uint64_t got = size_on_disk(part);
    if (got != file.size) {
        return "expected " + std::to_string(file.size) + " bytes, got " + std::to_string(got);
    }
    // Ends the running hash, so a second fetch needs hash.reset() first. The value is also filled
    // in for files without a listed SHA-256.
    sha256 = hash.sha256();
    if (!file.sha256.empty() && sha256 != file.sha256) {
        return "expected SHA-256 " + file.sha256 + ", got " + sha256;
    }
    if (hash.checks_blob()) {
        const std::string blob = hash.blob_id();
        if (blob != lower(file.oid)) {
            return "expected git blob id " + lower(file.oid) + ", got " + blob;
        }
    }
    return {};
}

}  // namespace

HubClient::HubClient(HubSettings settings) : settings_(std::move(settings)) {
    // Needed before the hashing functions are used. sodium_init returns 1 when it has already run,
    // so only a negative result is a failure.
    if (sodium_init() < 0) {
        throw HubError(HubError::Kind::verification, "libsodium could not be initialised");
    }
}

std::string HubClient::file_url(const std::string& repo, const std::string& file) const {
    return settings_.endpoint + "/" + escape_segments(repo) + "/resolve/main/" +
           escape_segments(file);
}

// Follows the Link header from page to page and returns the files together. It returns a complete
// list or throws: a failure on a later page discards the pages already read.
std::vector<HubFile> HubClient::list_files(const std::string& repo) const {
    const std::string& what = repo;
    if (settings_.offline) {
        throw HubError(HubError::Kind::offline,
                       what + ": HF_HUB_OFFLINE is set, so the hub is not asked");
    }
    std::vector<HubFile> files;
    std::string url = settings_.endpoint + "/api/models/" + escape_segments(repo) + "/tree/main";
    for (int page = 0; !url.empty(); ++page) {
        // Pages 0 to 99 are fetched; a hundredth page that still names a next one ends here, so a
        // listing that links back to itself cannot run forever.
        if (page == kMaxListingPages) {
            throw HubError(HubError::Kind::bad_answer, what + ": the hub's listing does not end");
        }
        HeaderList headers;
        ResponseHeaders response;
        CurlHandle curl = new_request(settings_, url, headers, response);
        CURL* c = curl.get();
        std::string body;
        std::array<char, CURL_ERROR_SIZE> error{};
        set_option(c, CURLOPT_ERRORBUFFER, error.data());
        set_option(c, CURLOPT_WRITEFUNCTION, &append_body);
        set_option(c, CURLOPT_WRITEDATA, &body);
        const long timeout = seconds_for_curl(settings_.metadata_timeout);
        set_option(c, CURLOPT_TIMEOUT, timeout);
        set_option(c, CURLOPT_CONNECTTIMEOUT, timeout);
        const CURLcode rc = curl_easy_perform(c);
        // append_body refusing a chunk is what causes this code, so it gets its own message ahead
        // of the general one.
        if (rc == CURLE_WRITE_ERROR) {
            throw HubError(HubError::Kind::bad_answer, what + ": the hub's listing is too large");
        }
        if (rc == CURLE_OPERATION_TIMEDOUT) {
            throw HubError(HubError::Kind::network,
                           what + ": the hub did not answer " + url + " within " +
                               std::to_string(settings_.metadata_timeout.count()) +
                               " s (HF_HUB_ETAG_TIMEOUT)");
        }
        if (rc != CURLE_OK) {
            throw HubError(HubError::Kind::network, what + ": asking " + url + " failed: " +
                                                        transfer_failure(rc, error.data()));
        }
        const long status = response_status(c);
        if (status != 200) {
            throw status_error(what, status, body);
        }
        try {
            const auto listing = nlohmann::json::parse(body);
            if (!listing.is_array()) {
                throw HubError(HubError::Kind::bad_answer, what + ": the hub's listing is no list");
            }
            for (const auto& entry : listing) {
                // Folders are skipped, and an entry without a type counts as a file.
                if (entry.value("type", std::string("file")) == "file") {
                    files.push_back(parse_entry(entry));
                }
            }
        } catch (const nlohmann::json::exception& e) {
            throw HubError(HubError::Kind::bad_answer,
                           what + ": the hub's listing cannot be read (" + e.what() + ")");
        }
        url = next_page(response.link);
    }
    return files;
}

// Returns only after the target is in place. Two calls for the same target must not overlap,
// because they would share one part file. The revision stays empty when the part file was already
// complete, as no request is made then.
DownloadedFile HubClient::download(const std::string& repo, const HubFile& file,
                                   const std::filesystem::path& target,
                                   DownloadProgress& progress) const {
    if (settings_.offline) {
        throw HubError(HubError::Kind::offline,
                       file.path + ": HF_HUB_OFFLINE is set, so the hub is not asked");
    }
    std::filesystem::path part = target;
    part += ".part";
    const std::string url = file_url(repo, file.path);

    std::uint64_t present = size_on_disk(part);
    FileHashes hash(file);
    // A file with no hash to check could have changed on the hub since the
    // part was written, and old bytes before new ones would pass the size
    // check: only a file with a hash resumes across runs.
    if (present > file.size || (file.sha256.empty() && !hash.checks_blob())) {
        remove_quietly(part);
        present = 0;
    }
    // The hashes must see the file from its first byte, so the old part is read through before new
    // bytes follow. An earlier run's 400 of 1000 bytes are hashed here and the request starts at
    // 400.
    if (present > 0) {
        hash_existing(part, present, hash);
    }
    progress.begin_file(file.path, file.size, present);

    DownloadedFile result;
    // A part file from an earlier run may hold an older version's bytes:
    // when the whole fails its check, the file is fetched once more whole.
    bool resumed = present > 0;
    for (;;) {
        fetch_into(settings_, repo, file, part, url, present, hash, progress, result.revision);
        progress.set_state(DownloadState::verifying, file.path);
        const std::string mismatch = check_part(file, part, hash, result.sha256);
        if (mismatch.empty()) {
            break;
        }
        remove_quietly(part);
        // Clearing `resumed` below allows a single second round: a mismatch in bytes fetched whole
        // by this call is final, and without the flag a wrong file would be fetched endlessly.
        if (!resumed) {
            throw HubError(HubError::Kind::verification, file.path + ": " + mismatch);
        }
        resumed = false;
        present = 0;
        hash.reset();
        progress.restart_file();
        progress.begin_file(file.path, file.size, 0);
    }
    std::error_code ec;
    // The target is touched only here, after the check has passed, so a failed or cancelled
    // download leaves an existing target as it was. If the move fails, the checked part file is
    // not deleted here.
    platform::replace_file(part, target, ec);
    if (ec) {
        throw HubError(HubError::Kind::disk,
                       "moving " + part.string() + " into place failed: " + ec.message());
    }
    return result;
}

}  // namespace tavaro::server
