/*
 * Runs an HTTP server on loopback that stands in for a model hub and misbehaves on request. Tests
 * first store files with put(), then set faults on them; the listener's handlers log each matched
 * request and answer it from that same state. Both sides share one mutex, and the condition
 * variable links a held download to release(), stop() and wait_until_held(). File answers are
 * streamed from copies after the handler has let go of the mutex, so a held or slow download
 * doesn't block the test's own calls.
 */
#include "server/fake_hub.h"

#include <openssl/evp.h>
#include <sodium.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace tavaro::test {
namespace {

// Upper bound for one write of a file body; a cut or hold offset inside the chunk shortens it.
constexpr std::size_t kChunk = 16 * 1024;

}  // namespace

std::string sha256_hex(const std::string& bytes) {
    // A repeated call returns 1, not an error, so only negative values count as failure.
    if (sodium_init() < 0) {
        throw std::runtime_error("libsodium could not be initialised");
    }
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                       bytes.size());
    // Two digits per byte plus the terminating zero that sodium_bin2hex writes, which also ends
    // the string returned below.
    std::array<char, crypto_hash_sha256_BYTES * 2 + 1> hex{};
    sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
    return hex.data();
}

std::string git_blob_id(const std::string& bytes) {
    // The zero is appended as a char; inside a string literal it would end the text. For "hi" the
    // hashed object is "blob 2", a zero byte and "hi", 9 bytes in all.
    const std::string object = "blob " + std::to_string(bytes.size()) + '\0' + bytes;
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(object.data(), object.size(), digest.data(), &length, EVP_sha1(), nullptr) !=
        1) {
        throw std::runtime_error("OpenSSL could not compute a SHA-1");
    }
    std::string hex;
    char digits[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(digits, sizeof digits, "%02x", digest[i]);
        hex += digits;
    }
    return hex;
}

FakeHub::FakeHub() {
    // The repo is exactly two path segments, while the file pattern further down also takes
    // slashes, so files in subdirectories work.
    server_.Get(R"(/api/models/([^/]+/[^/]+)/tree/main)",
                [this](const httplib::Request& req, httplib::Response& res) {
                    {
                        // The inner scope ends the lock before serve_tree(), which takes the same
                        // non-recursive mutex and would otherwise deadlock. The request is logged
                        // first, so refused and unknown repos show up in requests() too.
                        const std::lock_guard lock(mutex_);
                        seen_.push_back({req.path, "", req.get_header_value("Authorization")});
                    }
                    serve_tree(req, req.matches[1], res);
                });
    server_.Get(R"(/([^/]+/[^/]+)/resolve/main/(.+))",
                [this](const httplib::Request& req, httplib::Response& res) {
                    {
                        const std::lock_guard lock(mutex_);
                        seen_.push_back({req.path, req.get_header_value("Range"),
                                         req.get_header_value("Authorization")});
                    }
                    serve_file(req, req.matches[1], req.matches[2], res);
                });
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) {
        throw std::runtime_error("the fake hub found no port to listen on");
    }
    // Bound means listening: connections wait in the backlog until the
    // thread accepts them.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
}

FakeHub::~FakeHub() {
    stop();
}

void FakeHub::stop() {
    {
        const std::lock_guard lock(mutex_);
        // Set under the mutex so that a held answer can't miss it between testing its condition
        // and going to sleep.
        stopping_ = true;
    }
    // Held answers must wake before the join: a worker still waiting in a content provider would
    // keep the listener thread from finishing.
    changed_.notify_all();
    server_.stop();
    // Makes a second call harmless, as when the destructor follows an explicit stop().
    if (thread_.joinable()) {
        thread_.join();
    }
}

std::string FakeHub::url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

void FakeHub::put(const std::string& repo, const std::string& path, std::string bytes, bool lfs) {
    const std::lock_guard lock(mutex_);
    // Creates the repo and file as needed. Replacing an existing file changes its bytes and kind
    // but keeps its misreported values, cut and hold.
    File& f = repos_[repo][path];
    f.bytes = std::move(bytes);
    f.lfs = lfs;
}

void FakeHub::misreport(const std::string& repo, const std::string& path,
                        std::optional<std::uint64_t> size, std::optional<std::string> sha256,
                        std::optional<std::string> blob_id) {
    const std::lock_guard lock(mutex_);
    // The file must have been put() before, or at() throws; cut_at() and hold_at() share this
    // rule. An empty optional brings back the true value in the listing.
    File& f = repos_.at(repo).at(path);
    f.listed_size = size;
    f.listed_sha256 = std::move(sha256);
    f.listed_blob_id = std::move(blob_id);
}

void FakeHub::cut_at(const std::string& repo, const std::string& path, std::uint64_t offset,
                     int times) {
    const std::lock_guard lock(mutex_);
    File& f = repos_.at(repo).at(path);
    f.cut_offset = offset;
    f.cuts_left = times;
}

void FakeHub::hold_at(const std::string& repo, const std::string& path, std::uint64_t offset) {
    const std::lock_guard lock(mutex_);
    repos_.at(repo).at(path).hold_offset = offset;
    // The flag is shared by all files, so a new hold also rearms the earlier ones.
    released_ = false;
}

void FakeHub::release() {
    {
        const std::lock_guard lock(mutex_);
        // Stays set until the next hold_at(), so an answer that reaches its offset after this call
        // passes without stopping.
        released_ = true;
    }
    changed_.notify_all();
}

void FakeHub::ignore_ranges(bool ignore) {
    const std::lock_guard lock(mutex_);
    ignore_ranges_ = ignore;
}

void FakeHub::page_listing(std::size_t per_page) {
    const std::lock_guard lock(mutex_);
    // Zero turns paging off.
    per_page_ = per_page;
}

void FakeHub::refuse(const std::string& repo, int status) {
    const std::lock_guard lock(mutex_);
    refused_[repo] = status;
}

void FakeHub::redirect_large_files_to(const std::string& base) {
    const std::lock_guard lock(mutex_);
    large_file_base_ = base;
}

std::vector<FakeHub::Seen> FakeHub::requests() const {
    const std::lock_guard lock(mutex_);
    return seen_;
}

std::vector<FakeHub::Seen> FakeHub::requests(const std::string& path) const {
    std::vector<Seen> matching;
    // Works on the copy from requests(), which does the locking; taking the mutex here as well
    // would deadlock.
    for (const auto& s : requests()) {
        if (s.path == path) {
            matching.push_back(s);
        }
    }
    return matching;
}

bool FakeHub::wait_until_held() const {
    std::unique_lock lock(mutex_);
    // Returns at once if an answer is already held, and false if ten seconds pass without one.
    return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return held_ > 0; });
}

void FakeHub::serve_tree(const httplib::Request& req, const std::string& repo,
                         httplib::Response& res) {
    const std::lock_guard lock(mutex_);
    // Checked before the lookup, so a repo can be refused without having any files.
    if (const auto r = refused_.find(repo); r != refused_.end()) {
        res.status = r->second;
        res.set_content(R"({"error":"Repository not found"})", "application/json");
        return;
    }
    const auto it = repos_.find(repo);
    if (it == repos_.end()) {
        res.status = 404;
        res.set_content(R"({"error":"Repository not found"})", "application/json");
        return;
    }
    nlohmann::json listing = nlohmann::json::array();
    for (const auto& [path, f] : it->second) {
        const std::string sha = sha256_hex(f.bytes);
        const std::uint64_t size = f.listed_size.value_or(f.bytes.size());
        // For a large file the hub lists the blob of git's pointer to it,
        // which says nothing about the content: here a stand-in.
        const std::string blob = f.lfs ? git_blob_id("pointer to " + sha) : git_blob_id(f.bytes);
        nlohmann::json entry = {{"type", "file"},
                                {"oid", f.listed_blob_id.value_or(blob)},
                                {"size", size},
                                {"path", path}};
        if (f.lfs) {
            entry["lfs"] = {
                {"oid", f.listed_sha256.value_or(sha)}, {"size", size}, {"pointerSize", 134}};
        }
        listing.push_back(entry);
    }
    listing.push_back({{"type", "directory"}, {"oid", "0"}, {"size", 0}, {"path", "onnx"}});
    if (per_page_ > 0) {
        // The cursor is an index into the full listing, rebuilt for each request in the map's
        // sorted order. With three files, the directory entry and two per page, the first page
        // links to cursor=2 and the second, ending at 4, has no Link.
        const std::size_t from =
            req.has_param("cursor") ? std::stoul(req.get_param_value("cursor")) : 0;
        const std::size_t to = std::min(listing.size(), from + per_page_);
        if (to < listing.size()) {
            res.set_header("Link", "<" + url() + req.path + "?cursor=" + std::to_string(to) +
                                       ">; rel=\"next\"");
        }
        listing = nlohmann::json(std::vector<nlohmann::json>(
            listing.begin() + static_cast<long>(from), listing.begin() + static_cast<long>(to)));
    }
    res.set_content(listing.dump(), "application/json");
}

void FakeHub::serve_file(const httplib::Request& req, const std::string& repo,
                         const std::string& path, httplib::Response& res) {
    // This server answers ranges itself; the library must not cut the
    // answer again.
    const_cast<httplib::Request&>(req).ranges.clear();
    std::unique_lock lock(mutex_);
    if (const auto r = refused_.find(repo); r != refused_.end()) {
        res.status = r->second;
        res.set_content(R"({"error":"Access to this model is restricted"})", "application/json");
        return;
    }
    const auto repo_it = repos_.find(repo);
    if (repo_it == repos_.end() || repo_it->second.count(path) == 0) {
        res.status = 404;
        res.set_content(R"({"error":"Entry not found"})", "application/json");
        return;
    }
    File& file = repo_it->second.at(path);
    // Comes before range and cut handling, so a redirected request uses up none of the file's
    // cuts.
    if (file.lfs && !large_file_base_.empty()) {
        res.status = 302;
        res.set_header("Location", large_file_base_ + req.path);
        return;
    }
    std::uint64_t start = 0;
    const std::string range = req.get_header_value("Range");
    if (!range.empty() && !ignore_ranges_) {
        // Only open-ended ranges are accepted: "bytes=100-" has 10 characters, and substr(6, 3)
        // leaves "100".
        if (range.rfind("bytes=", 0) != 0 || range.back() != '-') {
            res.status = 400;
            return;
        }
        start = std::stoull(range.substr(6, range.size() - 7));
        // A client that already has the whole file and asks to resume at its end lands here.
        if (start >= file.bytes.size()) {
            res.status = 416;
            res.set_header("Content-Range", "bytes */" + std::to_string(file.bytes.size()));
            return;
        }
        res.status = 206;
        res.set_header("Content-Range", "bytes " + std::to_string(start) + "-" +
                                            std::to_string(file.bytes.size() - 1) + "/" +
                                            std::to_string(file.bytes.size()));
    } else {
        res.status = 200;
    }
    res.set_header("X-Repo-Commit", "f00dfeed");
    // The provider runs after this handler returns, when a put() may have changed the file, so it
    // gets its own copies of the bytes, cut and hold.
    const std::string bytes = file.bytes;
    std::optional<std::uint64_t> cut;
    // An answer starting at or past the cut goes through whole and uses up no count: after a cut
    // at 1000, resuming with "bytes=1000-" succeeds even if cuts are left.
    if (file.cuts_left > 0 && file.cut_offset > start) {
        --file.cuts_left;
        cut = file.cut_offset;
    }
    const std::optional<std::uint64_t> hold = file.hold_offset;
    lock.unlock();
    res.set_content_provider(
        bytes.size() - start, "application/octet-stream",
        [this, bytes, start, cut, hold](std::size_t offset, std::size_t /*length*/,
                                        httplib::DataSink& sink) {
            // The offset counts from the start of this answer, so adding the range start gives the
            // position in the file.
            const std::uint64_t at = start + offset;
            std::uint64_t end = std::min<std::uint64_t>(bytes.size(), at + kChunk);
            if (cut && at >= *cut) {
                return false;  // the connection breaks
            }
            if (cut) {
                // With a cut at 20000 and a start of 0, the writes end at 16384 and 20000, and the
                // next call breaks the connection.
                end = std::min(end, *cut);
            }
            if (hold && at >= *hold) {
                std::unique_lock wait(mutex_);
                // Counted before notifying, since wait_until_held() tests this number. The wait
                // below gives up the mutex, leaving the test free to call release().
                ++held_;
                changed_.notify_all();
                changed_.wait(wait, [this] { return released_ || stopping_; });
                --held_;
                if (stopping_) {
                    return false;
                }
            } else if (hold) {
                // Ends this write exactly at the hold, so the bytes before it are sent before the
                // next call blocks.
                end = std::min(end, *hold);
            }
            return sink.write(bytes.data() + at, end - at);
        });
}

}  // namespace tavaro::test
