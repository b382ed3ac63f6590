/*
 * Runs an httplib server on its own thread and answers requests from scripts. One handler serves
 * all routes: it records the request, takes the next scripted answer, holds it back if asked to,
 * and then fills in the response. Handlers run on pool threads while the test calls in from its
 * own, so mutex_ guards the scripts, records, counters and stopping_. changed_ wakes both held
 * answers and waiting tests, and so is notified after a change to the records, the counters or
 * stopping_.
 */
#include "support/test_http_server.h"

#include <httplib.h>
// Debian's cpp-httplib is built with OpenSSL; the Windows SDK's is not (the
// SDK has no OpenSSL, and Schannel under Wine accepts any certificate, so a
// TLS test would prove nothing there).
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#endif

#include <algorithm>
#include <cctype>
#include <set>
#include <stdexcept>
#include <utility>

namespace tavaro::test {
namespace {

// Passing both ends makes std::equal compare the lengths too, so a name that is a mere prefix of
// the other does not match.
bool iequals(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        // std::tolower is undefined for negative values, which a plain char above 0x7F can be.
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

// Copies what the tests look at, so the record stays valid after httplib drops the request.
RecordedRequest record_of(const httplib::Request& req) {
    RecordedRequest r;
    r.method = req.method;
    r.path = req.path;
    // The target still has the query undecoded: "/a?x=1%202" gives "x=1%202" here, while params
    // holds "1 2".
    if (const auto q = req.target.find('?'); q != std::string::npos) {
        r.query = req.target.substr(q + 1);
    }
    for (const auto& [k, v] : req.params) {
        r.params.emplace(k, v);
    }
    for (const auto& [k, v] : req.headers) {
        r.headers.emplace_back(k, v);
    }
    r.body = req.body;
    r.remote_port = req.remote_port;
    // With exceptions off, a bad body gives a discarded value, which becomes null below. A body
    // that is the JSON text null therefore looks the same as one that is not JSON.
    r.json = nlohmann::json::parse(req.body, nullptr, false);
    if (r.json.is_discarded()) {
        r.json = nullptr;
    }
    // httplib keeps parts in a multimap by name; the wire order within a
    // name is kept, which is all the tests rely on.
    for (const auto& [name, f] : req.files) {
        r.parts.push_back({f.name, f.filename, f.content_type, f.content});
        // When a field name repeats, the last one stays in `fields`, while part() returns the
        // first.
        if (f.filename.empty()) {
            r.fields[f.name] = f.content;
        }
    }
    return r;
}

#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
// OpenSSL objects must go back through OpenSSL's own free functions; the deleters see to that also
// when a throw leaves the function early.
struct PkeyDeleter {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct X509Deleter {
    void operator()(X509* c) const { X509_free(c); }
};

// A one-hour certificate for 127.0.0.1, signed by its own key; its PEM goes
// to `pem`.
std::unique_ptr<httplib::Server> self_signed_server(std::string& pem) {
    std::unique_ptr<EVP_PKEY, PkeyDeleter> key(EVP_RSA_gen(2048));
    std::unique_ptr<X509, X509Deleter> cert(X509_new());
    if (!key || !cert) {
        throw std::runtime_error("test HTTP server could not create a key pair");
    }
    // The stored number is one less than the version, so 2 means X.509 v3.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // Issuer and subject are the same name, as a self-signed certificate needs.
    X509_set_issuer_name(cert.get(), name);
    // Signing comes last because the signature covers the fields set above; a later change would
    // make it invalid.
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) {
        throw std::runtime_error("test HTTP server could not sign its certificate");
    }
    if (BIO* bio = BIO_new(BIO_s_mem())) {
        if (PEM_write_bio_X509(bio, cert.get()) == 1) {
            char* data = nullptr;
            // `data` points into the BIO's own memory, so the text is copied out before
            // BIO_free().
            const long n = BIO_get_mem_data(bio, &data);
            pem.assign(data, static_cast<std::size_t>(n));
        }
        BIO_free(bio);
    }
    // The server's context takes its own references to both.
    auto server = std::make_unique<httplib::SSLServer>(cert.get(), key.get());
    if (!server->is_valid()) {
        throw std::runtime_error("test HTTP server could not set up TLS");
    }
    return server;
}
#else
// Has the same signature as the TLS version, so the constructor compiles either way and asking for
// TLS throws at run time.
std::unique_ptr<httplib::Server> self_signed_server(std::string& /*pem*/) {
    throw std::runtime_error("test HTTP server: this build's cpp-httplib has no TLS");
}
#endif

}  // namespace

std::string RecordedRequest::header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
        if (iequals(k, name)) {
            return v;
        }
    }
    return {};
}

bool RecordedRequest::has_header(std::string_view name) const {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& h) { return iequals(h.first, name); });
}

const RecordedPart& RecordedRequest::part(std::string_view name) const {
    for (const auto& p : parts) {
        if (p.name == name) {
            return p;
        }
    }
    throw std::out_of_range("no form part named " + std::string(name));
}

TestHttpServer::TestHttpServer(Transport transport, std::chrono::seconds keep_alive)
    : transport_(transport) {
    server_ = transport == Transport::plain ? std::make_unique<httplib::Server>()
                                            : self_signed_server(certificate_pem_);
    // A client's kept-alive connection lasts as long as it wants it, so a
    // count of connections shows the client's reuse, not our limit.
    server_->set_keep_alive_max_count(1000);
    server_->set_keep_alive_timeout(static_cast<time_t>(keep_alive.count()));
    // Enough workers that concurrency tests measure the client, not us.
    server_->new_task_queue = [] { return new httplib::ThreadPool(16); };
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
        RecordedRequest record = record_of(req);
        // Copied first, since the record is moved into requests_ below.
        const std::string path = record.path;
        const std::string query = record.query;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(std::move(record));
            ++in_flight_;
            max_in_flight_ = std::max(max_in_flight_, in_flight_);
        }
        changed_.notify_all();

        // Called without the lock: take_answer() locks mutex_ itself, and std::mutex cannot be
        // locked twice by one thread.
        const ScriptedAnswer answer = take_answer(path, query);
        if (answer.in_flight_before_answer > 0) {
            std::unique_lock lock(mutex_);
            // Waits on the peak, not the current number. With once_in_flight(2) the second arrival
            // raises the peak to 2 and frees both, even if one has left before the other wakes.
            changed_.wait_for(lock, std::chrono::seconds(30), [&] {
                return stopping_ || max_in_flight_ >= answer.in_flight_before_answer;
            });
        }
        if (answer.delay.count() > 0) {
            std::unique_lock lock(mutex_);
            // The predicate looks at stopping_ alone, so notifications from other requests do not
            // shorten the delay.
            changed_.wait_for(lock, answer.delay, [this] { return stopping_; });
        }
        res.status = answer.status;
        for (const auto& [k, v] : answer.headers) {
            res.set_header(k, v);
        }
        res.set_content(answer.body, answer.content_type);
        {
            std::lock_guard lock(mutex_);
            // httplib sends the response after the handler returns, so the number covers requests
            // inside the handler, not bytes still on their way.
            --in_flight_;
        }
        changed_.notify_all();
    };
    // The pattern takes any path, because matching to scripts is left to take_answer().
    server_->Get(".*", handler);
    server_->Post(".*", handler);
    server_->Put(".*", handler);
    server_->Delete(".*", handler);

    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) {
        throw std::runtime_error("test HTTP server could not bind a loopback port");
    }
    // The checks that throw come before this line, so a failed constructor leaves no running
    // thread behind.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // The socket already listens after the bind, so a client connecting
    // before the accept loop starts just waits in the backlog; waiting for
    // is_running only makes stop() reliable in a short-lived server.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server_->is_running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The order matters: held handlers must see stopping_ and return, or the join would wait out their
// delays. The flag is set under the lock so that a handler about to sleep cannot miss it.
TestHttpServer::~TestHttpServer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    server_->stop();
    if (thread_.joinable()) {
        thread_.join();
    }
}

std::string TestHttpServer::url() const {
    const char* scheme = transport_ == Transport::plain ? "http" : "https";
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_);
}

// Can be called while requests are being served, since a handler works on its own copy of the
// answer.
void TestHttpServer::script(const std::string& key, std::vector<ScriptedAnswer> answers) {
    std::lock_guard lock(mutex_);
    scripts_[key] = Script{std::move(answers), 0};
}

// With answers {500, 200} the first request gets 500 and the second 200. `next` then stays at 2,
// and the clamp to index 1 repeats the 200.
ScriptedAnswer TestHttpServer::take_answer(const std::string& path, const std::string& query) {
    std::lock_guard lock(mutex_);
    auto it = query.empty() ? scripts_.end() : scripts_.find(path + "?" + query);
    if (it == scripts_.end()) {
        it = scripts_.find(path);
    }
    // An empty script also ends here, which keeps size() - 1 below from wrapping round.
    if (it == scripts_.end() || it->second.answers.empty()) {
        return ScriptedAnswer(404).with_content_type("text/plain");
    }
    Script& s = it->second;
    const ScriptedAnswer& a = s.answers[std::min(s.next, s.answers.size() - 1)];
    if (s.next < s.answers.size()) {
        ++s.next;
    }
    // The copy is made before the lock is released, so script() cannot replace the answer
    // meanwhile.
    return a;
}

std::vector<RecordedRequest> TestHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<RecordedRequest> TestHttpServer::requests(std::string_view path) const {
    std::lock_guard lock(mutex_);
    std::vector<RecordedRequest> out;
    for (const auto& r : requests_) {
        if (r.path == path) {
            out.push_back(r);
        }
    }
    return out;
}

std::size_t TestHttpServer::count(std::string_view path) const {
    std::lock_guard lock(mutex_);
    if (path.empty()) {
        return requests_.size();
    }
    return static_cast<std::size_t>(std::count_if(requests_.begin(), requests_.end(),
                                                  [&](const auto& r) { return r.path == path; }));
}

// Returns at once if enough requests are already recorded. The count is written out because
// count() would lock mutex_ again.
bool TestHttpServer::wait_for_requests(std::size_t n, std::string_view path,
                                       std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        if (path.empty()) {
            return requests_.size() >= n;
        }
        return static_cast<std::size_t>(
                   std::count_if(requests_.begin(), requests_.end(),
                                 [&](const auto& r) { return r.path == path; })) >= n;
    });
}

// Also true when nothing has arrived yet, so a test that expects a request waits for its arrival
// first.
bool TestHttpServer::wait_until_idle(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return in_flight_ == 0; });
}

// Tells connections apart by the client's port, among the requests recorded since the last
// clear_requests().
std::size_t TestHttpServer::connections() const {
    std::lock_guard lock(mutex_);
    std::set<int> ports;
    for (const auto& r : requests_) {
        ports.insert(r.remote_port);
    }
    return ports.size();
}

int TestHttpServer::in_flight() const {
    std::lock_guard lock(mutex_);
    return in_flight_;
}

int TestHttpServer::max_in_flight() const {
    std::lock_guard lock(mutex_);
    return max_in_flight_;
}

void TestHttpServer::clear_requests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
    // Restarts from the requests still being served, not from 0, so the peak is never below the
    // current number. Scripts keep their position.
    max_in_flight_ = in_flight_;
}

}  // namespace tavaro::test
