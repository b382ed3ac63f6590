#pragma once

#include <httplib.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tavaro::test {

// A model hub on 127.0.0.1 for the model store's tests: the tree listing
// (/api/models/<repo>/tree/main) and the files (/<repo>/resolve/main/<file>)
// with range requests, and switches for what real networks and hubs do:
// answers cut short, answers held back, ranges ignored, listings that
// disagree with the files, refusals, a redirect of the large files to
// another host.
class FakeHub final {
  public:
    FakeHub();
    ~FakeHub();
    FakeHub(const FakeHub&) = delete;
    FakeHub& operator=(const FakeHub&) = delete;

    std::string url() const;  // "http://127.0.0.1:<port>"

    // A file of `repo`; `lfs` files are listed with their SHA-256, as the
    // hub lists its large-file storage.
    void put(const std::string& repo, const std::string& path, std::string bytes, bool lfs = false);
    // Lists a size, SHA-256 or git blob id other than the file's own.
    void misreport(const std::string& repo, const std::string& path,
                   std::optional<std::uint64_t> size, std::optional<std::string> sha256,
                   std::optional<std::string> blob_id = std::nullopt);
    // The next `times` answers for the file end (the connection closes)
    // once the file's byte `offset` is reached.
    void cut_at(const std::string& repo, const std::string& path, std::uint64_t offset,
                int times = 1);
    // Answers for the file stop sending before byte `offset` until release().
    void hold_at(const std::string& repo, const std::string& path, std::uint64_t offset);
    void release();
    // Answers every file request with the whole file (200), as a server
    // without range support does.
    void ignore_ranges(bool ignore);
    // Listings of `per_page` entries, each naming the next in a Link
    // header, as the hub pages long listings.
    void page_listing(std::size_t per_page);
    // Every request for `repo` gets `status`.
    void refuse(const std::string& repo, int status);
    // Large files answer with a redirect to the same path on `base`.
    void redirect_large_files_to(const std::string& base);

    struct Seen {
        std::string path;
        std::string range;          // the Range header, "" when absent
        std::string authorization;  // the Authorization header, "" when absent
    };
    std::vector<Seen> requests() const;
    std::vector<Seen> requests(const std::string& path) const;
    // Waits up to 10 s until an answer is held at its offset.
    bool wait_until_held() const;

    // Stops listening: later requests find no server.
    void stop();

  private:
    struct File {
        std::string bytes;
        bool lfs = false;
        std::optional<std::uint64_t> listed_size;
        std::optional<std::string> listed_sha256;
        std::optional<std::string> listed_blob_id;
        std::uint64_t cut_offset = 0;
        int cuts_left = 0;
        std::optional<std::uint64_t> hold_offset;
    };

    void serve_tree(const httplib::Request& req, const std::string& repo, httplib::Response& res);
    void serve_file(const httplib::Request& req, const std::string& repo, const std::string& path,
                    httplib::Response& res);

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::map<std::string, std::map<std::string, File>> repos_;
    std::map<std::string, int> refused_;
    std::vector<Seen> seen_;
    std::string large_file_base_;
    bool ignore_ranges_ = false;
    std::size_t per_page_ = 0;
    bool released_ = false;
    bool stopping_ = false;
    int held_ = 0;
};

// The SHA-256 of `bytes` in lower-case hex.
std::string sha256_hex(const std::string& bytes);
// The id git gives `bytes` as a file (SHA-1 of "blob <size>\0" and the
// bytes), computed with OpenSSL.
std::string git_blob_id(const std::string& bytes);

}  // namespace tavaro::test
