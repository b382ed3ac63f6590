#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "server/download_progress.h"
#include "server/hub_settings.h"

namespace tavaro::server {

// One file of a model repository, as the hub's tree listing describes it.
struct HubFile {
    std::string path;  // "model.safetensors"
    std::uint64_t size = 0;
    std::string oid;     // git blob id: changes whenever the content does
    std::string sha256;  // of the content, for files kept in large-file storage; else empty
};

class HubError : public std::runtime_error {
  public:
    enum class Kind {
        offline,       // HF_HUB_OFFLINE forbids the request
        network,       // no answer: connection, time-out, broken transfer
        status,        // the hub answered with an error status
        bad_answer,    // an answer that cannot be used
        verification,  // a file whose size or hash is not the hub's
        cancelled,
        disk,  // writing the file failed
    };

    HubError(Kind kind, const std::string& message, long status = 0)
        : std::runtime_error(message), kind_(kind), status_(status) {}

    Kind kind() const { return kind_; }
    long status() const { return status_; }

  private:
    Kind kind_;
    long status_;
};

// What a download left in place.
struct DownloadedFile {
    std::string sha256;    // of the content, lower-case hex
    std::string revision;  // the commit the hub served it from; empty when not said
};

// Reads model repositories from the hub over HTTP(S) as its own client
// does: the tree listing for sizes and hashes, then resolve/main/<file> for
// the bytes, following the redirect to the storage behind it. The token goes
// to the endpoint's host only, never along a redirect to another host.
class HubClient final {
  public:
    explicit HubClient(HubSettings settings);

    const HubSettings& settings() const { return settings_; }

    // The files at the top of `repo`'s main branch. Throws HubError.
    std::vector<HubFile> list_files(const std::string& repo) const;

    // Fetches `file` into `target` through `target` + ".part", which an
    // interrupted run leaves behind and the next one resumes with a range
    // request; a connection that breaks after delivering bytes is resumed
    // at once, a few times. The result must have the listed size and hash
    // (SHA-256 for the large files, the git blob id for the others);
    // otherwise the part file is deleted and, unless it was a resumed part
    // (fetched whole once more then), HubError (verification) says which
    // figures differ. Moves the verified file into place. Throws HubError.
    DownloadedFile download(const std::string& repo, const HubFile& file,
                            const std::filesystem::path& target, DownloadProgress& progress) const;

    std::string file_url(const std::string& repo, const std::string& file) const;

  private:
    HubSettings settings_;
};

}  // namespace tavaro::server
