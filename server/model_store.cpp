/*
 * Keeps speech models on disk, one folder per hub repository, and brings them in line with the
 * hub. ensure() answers from disk when it can and otherwise calls pull(), which checks its
 * arguments, takes a mutex and then a lock file, and lets pull_locked() compare the hub's listing
 * with the manifest, download what differs and convert the result. The manifest ties the methods
 * together: a model counts as installed only when its manifest is marked complete and the listed
 * files have their recorded sizes. Failures inside a pull are recorded in the shared progress and
 * leave it as ModelError.
 */
#include "server/model_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <utility>

#include "platform/replace_file.h"
#include "server/hub_download.h"

namespace tavaro::server {
namespace {

namespace fs = std::filesystem;

constexpr const char* kManifest = "manifest.json";
constexpr std::size_t kMaxManifestBytes = 1024 * 1024;
constexpr std::size_t kMaxNamePart = 96;

// Holds an exclusive lock on a file for as long as it lives, so that a
// `models pull` and a server's own pull of one model never interleave.
class ModelLock final {
  public:
    ModelLock(const fs::path& file, const std::string& name) : file_(file) {
        // O_CLOEXEC keeps the descriptor out of programs this process starts; an inherited copy
        // would hold the lock after this object is gone.
        fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            throw ModelError("opening the lock file " + file.string() +
                             " failed: " + std::strerror(errno));
        }
        // LOCK_NB makes a busy lock fail at once instead of waiting. flock() ties the lock to this
        // open of the file, so a second ModelLock in the same process is refused as well, which is
        // how remove() notices a pull running beside it.
        if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            // Saved first because close() may change errno. The close is needed here: a
            // constructor that throws never gets its destructor run.
            const int error = errno;
            ::close(fd_);
            if (error == EWOULDBLOCK) {
                throw ModelError(name +
                                 " is being pulled by another process; try again when it is done");
            }
            throw ModelError("locking " + file.string() + " failed: " + std::strerror(error));
        }
    }
    ~ModelLock() {
        // The name goes while the lock is still held; closing the descriptor then releases it.
        if (forget_) {
            ::unlink(file_.c_str());
        }
        ::close(fd_);
    }
    // Deletes the lock file on release, once the model's folder is gone:
    // names that were tried once leave nothing behind.
    void forget() { forget_ = true; }
    ModelLock(const ModelLock&) = delete;
    ModelLock& operator=(const ModelLock&) = delete;

  private:
    fs::path file_;
    int fd_ = -1;
    bool forget_ = false;
};

// The cast matters for bytes above 127: where char is signed they are negative, and isalnum() is
// undefined for such values.
bool name_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_' || c == '.';
}

// Checks one side of "owner/name"; `name` is the whole text and serves only the message. The dash
// rules also keep folder names reversible: "a-/b" would become the folder "a---b", which stored()
// would read back as "a/-b".
void check_name_part(const std::string& part, const std::string& name) {
    auto refuse = [&](const std::string& why) {
        throw ModelError("\"" + name + "\" is no model name (" + why +
                         "); give it as owner/name, like " + kDefaultSpeechModel);
    };
    if (part.empty()) {
        refuse("an empty part");
    }
    if (part.size() > kMaxNamePart) {
        refuse("a part longer than 96 characters");
    }
    if (!std::all_of(part.begin(), part.end(), name_char)) {
        refuse("only letters, digits, \"-\", \"_\" and \".\" are allowed");
    }
    if (part.find("--") != std::string::npos || part.find("..") != std::string::npos) {
        refuse("\"--\" and \"..\" are not allowed");
    }
    const char first = part.front();
    const char last = part.back();
    if (first == '-' || first == '.' || last == '-' || last == '.') {
        refuse("a part starts or ends with \"-\" or \".\"");
    }
}

// The files a pull may be asked for sit at the top of the model folder.
void check_file_name(const std::string& file) {
    // Separators and ":" could lead out of the model folder. The manifest's own name and the
    // endings ".part" and ".tmp" are taken by the store's bookkeeping, by partial downloads and by
    // conversions.
    const bool plain = !file.empty() && file != "." && file != ".." &&
                       file.find_first_of("/\\:") == std::string::npos && file != kManifest &&
                       !file.ends_with(".part") && !file.ends_with(".tmp");
    if (!plain) {
        throw ModelError("\"" + file + "\" is no file name a model may have");
    }
}

// The weight type becomes part of a file name in gguf_file_name(), so a pull accepts only the
// listed ones.
void check_weights(const std::string& weights) {
    if (std::find(kModelWeightTypes.begin(), kModelWeightTypes.end(), weights) ==
        kModelWeightTypes.end()) {
        std::string known;
        for (const char* w : kModelWeightTypes) {
            known += (known.empty() ? "" : ", ") + std::string(w);
        }
        throw ModelError("unknown weight type \"" + weights + "\" (known: " + known + ")");
    }
}

struct ManifestEntry {
    std::string path;
    std::uint64_t size = 0;
    std::string oid;
    std::string sha256;
};

// Rewritten after every verified file, so that an interrupted pull keeps
// what it finished; `complete` only once every file is there.
struct Manifest {
    std::string repo;
    std::string revision;
    bool complete = false;
    std::vector<ManifestEntry> files;
};

// Gives nothing when the file cannot be read, is not valid JSON or lacks "repo", "files" or an
// entry's path or size. The other fields have defaults; a missing "complete" reads as false, so in
// doubt the folder counts as unfinished.
std::optional<Manifest> read_manifest(const fs::path& folder) {
    std::error_code ec;
    const std::string text = platform::read_regular_file(folder / kManifest, kMaxManifestBytes, ec);
    if (ec) {
        return std::nullopt;
    }
    try {
        const auto j = nlohmann::json::parse(text);
        Manifest m;
        m.repo = j.at("repo").get<std::string>();
        m.revision = j.value("revision", std::string());
        m.complete = j.value("complete", false);
        for (const auto& f : j.at("files")) {
            m.files.push_back({f.at("path").get<std::string>(), f.at("size").get<std::uint64_t>(),
                               f.value("oid", std::string()), f.value("sha256", std::string())});
        }
        return m;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;  // a damaged manifest: the model is not installed
    }
}

void write_manifest(const fs::path& folder, const Manifest& m) {
    nlohmann::json files = nlohmann::json::array();
    for (const auto& f : m.files) {
        files.push_back({{"path", f.path}, {"size", f.size}, {"oid", f.oid}, {"sha256", f.sha256}});
    }
    const nlohmann::json j = {
        {"repo", m.repo}, {"revision", m.revision}, {"complete", m.complete}, {"files", files}};
    std::error_code ec;
    platform::write_file_durably(folder / kManifest, j.dump(2) + "\n", ec);
    if (ec) {
        throw ModelError("writing " + (folder / kManifest).string() + " failed: " + ec.message());
    }
}

// Zero stands for a missing file too, which suits the count of bytes already present before a
// download.
std::uint64_t file_size_or_zero(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return ec ? 0 : static_cast<std::uint64_t>(size);
}

bool has_size(const fs::path& path, std::uint64_t size) {
    std::error_code ec;
    // `ec` is tested last so that it covers file_size() as well, which reports failure through it.
    return fs::is_regular_file(path, ec) && fs::file_size(path, ec) == size && !ec;
}

// Compares sizes only and hashes nothing, so it is cheap enough for each listing; a truncated or
// deleted file is noticed, changed content of equal length is not. The empty check is needed
// because all_of() is true for an empty list.
bool files_complete(const fs::path& folder, const Manifest& m) {
    return m.complete && !m.files.empty() &&
           std::all_of(m.files.begin(), m.files.end(),
                       [&](const auto& f) { return has_size(folder / f.path, f.size); });
}

std::uint64_t folder_bytes(const fs::path& folder) {
    std::uint64_t total = 0;
    std::error_code ec;
    // An error while walking ends the loop, and a file whose size cannot be read adds nothing, so
    // the total is then a lower bound instead of a failure.
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code size_ec;
        if (it->is_regular_file(size_ec)) {
            const auto size = it->file_size(size_ec);
            total += size_ec ? 0 : static_cast<std::uint64_t>(size);
        }
    }
    return total;
}

std::vector<std::string> gguf_weights_in(const fs::path& folder) {
    std::vector<std::string> weights;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string file = it->path().filename().string();
        // "model-" has 6 characters and ".gguf" 5, hence the 11: "model-q8_0.gguf" has 15, so the
        // 4 from position 6 are "q8_0". Requiring more than 11 leaves out a name with nothing in
        // between.
        if (file.starts_with("model-") && file.ends_with(".gguf") && file.size() > 11) {
            weights.push_back(file.substr(6, file.size() - 11));
        }
    }
    std::sort(weights.begin(), weights.end());
    return weights;
}

void remove_gguf_files(const fs::path& folder) {
    for (const auto& w : gguf_weights_in(folder)) {
        std::error_code ec;
        fs::remove(folder / ModelStore::gguf_file_name(w), ec);
    }
}

void make_folder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        throw ModelError("creating the folder " + folder.string() + " failed: " + ec.message());
    }
}

std::string file_count(std::size_t n) {
    return std::to_string(n) + (n == 1 ? " file" : " files");
}

}  // namespace

// Picks the unit from the exact count and then rounds: 999 gives "999 B", 1500 gives "1.5 kB" and
// 2340000000 gives "2.34 GB".
std::string describe_bytes(std::uint64_t bytes) {
    char text[32];
    const auto b = static_cast<double>(bytes);
    if (bytes < 1000) {
        std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
    } else if (bytes < 1000ull * 1000) {
        std::snprintf(text, sizeof text, "%.1f kB", b / 1e3);
    } else if (bytes < 1000ull * 1000 * 1000) {
        std::snprintf(text, sizeof text, "%.1f MB", b / 1e6);
    } else {
        std::snprintf(text, sizeof text, "%.2f GB", b / 1e9);
    }
    return text;
}

// The second list holds the same two files that resolve() looks for in a local folder; a
// repository without one of the other six is still accepted.
ModelFiles ModelFiles::whisper() {
    return {{"config.json", "generation_config.json", "preprocessor_config.json", "vocab.json",
             "added_tokens.json", "merges.txt", "tokenizer.json", "model.safetensors"},
            {"config.json", "model.safetensors"}};
}

ModelStore::ModelStore(const fs::path& models_dir, HubSettings hub, std::string default_model)
    : models_dir_(models_dir), hub_(std::move(hub)), default_model_(std::move(default_model)) {
    // Checks the member because the parameter has been moved from. A bad default name thus fails
    // when the store is built, not at the first pull.
    check_name(default_model_);
}

void ModelStore::set_active(const std::string& name) {
    // A mutex apart from pull_mutex_, so that reading or setting the active model never waits for
    // a long download.
    const std::lock_guard lock(active_mutex_);
    active_ = name;
}

std::string ModelStore::active() const {
    const std::lock_guard lock(active_mutex_);
    return active_;
}

void ModelStore::check_name(const std::string& name) {
    const auto slash = name.find('/');
    // Refuses both no slash and a second one, so the two substr() calls below split the name into
    // exactly two parts.
    if (slash == std::string::npos || name.find('/', slash + 1) != std::string::npos) {
        throw ModelError(
            "\"" + name +
            "\" is no model name (it needs exactly one \"/\"); give it as owner/name, like " +
            std::string(kDefaultSpeechModel));
    }
    check_name_part(name.substr(0, slash), name);
    check_name_part(name.substr(slash + 1), name);
}

std::string ModelStore::folder_name(const std::string& name) {
    // Must come before the replacement: it guarantees that a slash is found, and replace() would
    // throw a different exception without one.
    check_name(name);
    std::string folder = name;
    folder.replace(folder.find('/'), 1, "--");
    return folder;
}

std::string ModelStore::gguf_file_name(const std::string& weights) {
    return "model-" + weights + ".gguf";
}

fs::path ModelStore::folder_for(const std::string& name) const {
    return models_dir_ / folder_name(name);
}

// Returns nothing only when there is no such directory; an unfinished pull comes back with
// `complete` false, and callers filter on that. The manifest must also name this very repository,
// so a folder renamed by hand does not pass for another model.
std::optional<StoredModel> ModelStore::read_stored(const fs::path& folder,
                                                   const std::string& name) const {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        return std::nullopt;
    }
    StoredModel m;
    m.name = name;
    m.folder = folder;
    const auto manifest = read_manifest(folder);
    m.complete = manifest && manifest->repo == name && files_complete(folder, *manifest);
    if (manifest) {
        m.revision = manifest->revision;
    }
    m.bytes_on_disk = folder_bytes(folder);
    m.gguf_weights = gguf_weights_in(folder);
    return m;
}

std::vector<StoredModel> ModelStore::stored() const {
    std::vector<StoredModel> models;
    std::error_code ec;
    for (fs::directory_iterator it(models_dir_, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string folder = it->path().filename().string();
        const auto dashes = folder.find("--");
        if (dashes == std::string::npos) {
            continue;
        }
        // The first "--" is the separator, as no valid part contains one: "openai--whisper-tiny"
        // has it at 6, giving "openai" and, from position 8, "whisper-tiny". Lock files such as
        // ".openai--whisper-tiny.lock" lie in the same directory and drop out in check_name()
        // because of their leading dot.
        const std::string name = folder.substr(0, dashes) + "/" + folder.substr(dashes + 2);
        try {
            check_name(name);
        } catch (const ModelError&) {
            continue;  // not a folder of ours
        }
        if (auto m = read_stored(it->path(), name)) {
            models.push_back(std::move(*m));
        }
    }
    std::sort(models.begin(), models.end(),
              [](const StoredModel& a, const StoredModel& b) { return a.name < b.name; });
    return models;
}

std::vector<StoredModel> ModelStore::installed() const {
    auto models = stored();
    std::erase_if(models, [](const StoredModel& m) { return !m.complete; });
    return models;
}

std::optional<StoredModel> ModelStore::find_installed(const std::string& name) const {
    auto m = read_stored(folder_for(name), name);
    if (m && m->complete) {
        return m;
    }
    return std::nullopt;
}

// An installed model is returned without contacting the hub, so a newer version there goes
// unnoticed until pull() is called. This look takes no lock; pull() reads the folder again under
// its own.
PullResult ModelStore::ensure(const std::string& name, const PullOptions& options) {
    if (const auto m = find_installed(name)) {
        const bool has_gguf = std::find(m->gguf_weights.begin(), m->gguf_weights.end(),
                                        options.weights) != m->gguf_weights.end();
        if (!options.convert || has_gguf) {
            PullResult r;
            r.model = *m;
            r.summary = name + " is installed";
            return r;
        }
    }
    return pull(name, options);
}

// Arguments are checked before progress_ is touched, so a refused call leaves the last pull's
// report in place. The lock file belongs to one model, but the mutex covers the whole store,
// because there is just one progress_: a second pull in this process waits its turn, while one in
// another process is refused.
PullResult ModelStore::pull(const std::string& name, const PullOptions& options) {
    check_name(name);
    check_weights(options.weights);
    for (const auto& f : options.files.wanted) {
        check_file_name(f);
    }
    for (const auto& f : options.files.required) {
        check_file_name(f);
    }
    const std::lock_guard in_process(pull_mutex_);
    progress_.start(name);
    try {
        // Stopping here means that neither a folder nor a lock file is created for a cancelled
        // pull.
        if (progress_.cancelled()) {
            throw ModelError(name + ": the pull was cancelled");
        }
        make_folder(models_dir_);
        ModelLock lock(models_dir_ / ("." + folder_name(name) + ".lock"), name);
        try {
            PullResult r = pull_locked(name, options);
            progress_.finish(r.summary);
            return r;
        } catch (const std::exception&) {
            std::error_code ec;
            // A pull that failed before its folder was made, for example for a name the hub does
            // not have, takes its lock file away too. Otherwise the file stays for the next
            // attempt.
            if (!fs::exists(folder_for(name), ec)) {
                lock.forget();
            }
            throw;
        }
    } catch (const std::exception& e) {
        progress_.fail(e.what());
        // Whatever was thrown, a hub error or a file system error, is rethrown as ModelError, so
        // callers need to handle one type.
        throw ModelError(e.what());
    }
}

// Expects the caller to hold both pull_mutex_ and the model's lock, since it rewrites the folder
// in several steps. The order is what makes an interruption harmless to the next pull: mark the
// folder unfinished, drop what is stale, download, mark it complete, convert.
PullResult ModelStore::pull_locked(const std::string& name, const PullOptions& options) {
    const fs::path folder = folder_for(name);
    const auto old = read_manifest(folder);
    const bool complete = old && old->repo == name && files_complete(folder, *old);

    // Call this only when `complete` holds: the folder then exists and read_stored() has a value
    // to dereference. It can still write, since a missing GGUF file is made from the installed hub
    // files even without network access.
    auto use_installed = [&](const std::string& why) {
        const bool made = make_gguf(name, options, false);
        PullResult r;
        r.model = *read_stored(folder, name);
        r.summary = name + ": " + why + (made ? "; made " + gguf_file_name(options.weights) : "");
        return r;
    };
    if (hub_.offline) {
        if (!complete) {
            throw ModelError(name + " is not installed in " + models_dir_.string() +
                             ", and HF_HUB_OFFLINE is set: pull it once with network access");
        }
        return use_installed("installed files used as they are (HF_HUB_OFFLINE)");
    }

    const HubClient client(hub_);
    std::vector<HubFile> listing;
    try {
        listing = client.list_files(name);
    } catch (const HubError& e) {
        // As the hub's own client does: what is installed serves while the
        // hub cannot be reached; a refusal or a missing model is an answer.
        if (e.kind() == HubError::Kind::network && complete) {
            return use_installed(
                std::string("installed files used as they are, the hub could not be asked (") +
                e.what() + ")");
        }
        throw;
    }

    std::vector<std::string> wanted = options.files.wanted;
    // Required files are added when the caller did not also list them as wanted, so `wanted` names
    // each candidate and its order can serve for sorting the manifest later.
    for (const auto& r : options.files.required) {
        if (std::find(wanted.begin(), wanted.end(), r) == wanted.end()) {
            wanted.push_back(r);
        }
    }
    std::vector<HubFile> selected;
    for (const auto& w : wanted) {
        const auto it = std::find_if(listing.begin(), listing.end(),
                                     [&](const HubFile& f) { return f.path == w; });
        if (it != listing.end()) {
            selected.push_back(*it);
        } else if (std::find(options.files.required.begin(), options.files.required.end(), w) !=
                   options.files.required.end()) {
            throw ModelError(name + " has no " + w +
                             " on the hub: the speech engine needs a model with safetensors "
                             "weights, like " +
                             std::string(kDefaultSpeechModel));
        }
    }

    std::map<std::string, ManifestEntry> kept;
    // Entries recorded for another repository are not reused; everything selected is then fetched.
    if (old && old->repo == name) {
        for (const auto& e : old->files) {
            kept[e.path] = e;
        }
    }
    std::vector<HubFile> fetch;
    for (const auto& f : selected) {
        const auto it = kept.find(f.path);
        // A file is kept only if the listing agrees with the recorded size and oid, with the
        // SHA-256 where the hub gives one, and if the file on disk still has that size. The last
        // test catches files deleted or cut short since the previous pull.
        const bool same = it != kept.end() && it->second.size == f.size &&
                          it->second.oid == f.oid &&
                          (f.sha256.empty() || it->second.sha256 == f.sha256) &&
                          has_size(folder / f.path, f.size);
        if (!same) {
            fetch.push_back(f);
        }
    }
    // Having nothing to fetch is not enough. With 8 files recorded and 7 selected, the eighth must
    // still be deleted and the manifest rewritten; and a pull interrupted just before its last
    // write still needs the manifest marked complete.
    if (fetch.empty() && complete && kept.size() == selected.size()) {
        return use_installed("up to date");
    }

    make_folder(folder);
    std::error_code ec;
    // Files an earlier pull fetched that this one does not want go.
    for (const auto& entry : kept) {
        const std::string& path = entry.first;
        const bool still = std::any_of(selected.begin(), selected.end(),
                                       [&](const HubFile& f) { return f.path == path; });
        if (!still) {
            fs::remove(folder / path, ec);
        }
    }
    // Until the last file is verified the folder is an unfinished pull,
    // never a model with a mix of old and new files; the files already
    // verified stay listed, so that the next pull need not fetch them again.
    Manifest manifest;
    manifest.repo = name;
    // The earlier revision stands until a download reports a newer one, so a run that fetches
    // nothing does not lose it.
    manifest.revision = old ? old->revision : std::string();
    for (const auto& f : selected) {
        const bool fetching = std::any_of(fetch.begin(), fetch.end(),
                                          [&](const HubFile& g) { return g.path == f.path; });
        if (!fetching) {
            manifest.files.push_back(kept[f.path]);
        }
    }
    write_manifest(folder, manifest);
    // All GGUF files go, not just the requested weight type, since each was made from the old hub
    // files. This also protects a later run: if this one stops after its last download, the next
    // finds nothing to fetch and tells make_gguf() that nothing changed, so an old GGUF file left
    // here would be kept.
    if (!fetch.empty()) {
        remove_gguf_files(folder);
    }

    std::uint64_t total = 0;
    std::uint64_t present = 0;
    for (const auto& f : fetch) {
        fs::path part = folder / f.path;
        part += ".part";
        total += f.size;
        // What the download will resume (see HubClient::download).
        const std::uint64_t p = f.sha256.empty() ? 0 : file_size_or_zero(part);
        // A partial file larger than the whole counts as nothing, which keeps `present` at or
        // below `total` and the unsigned subtraction below from wrapping. For a 100 MB file with
        // 30 MB already in its ".part", 70 MB are still needed.
        present += p <= f.size ? p : 0;
    }
    const auto space = fs::space(folder, ec);
    // If the free space cannot be determined the check is skipped and the pull goes on.
    if (!ec && total - present > space.available) {
        throw ModelError(name + " needs " + describe_bytes(total - present) + " more in " +
                         folder.string() + ", which has " + describe_bytes(space.available) +
                         " free");
    }
    progress_.set_total(total, present);

    bool revision_seen = false;
    for (const auto& f : fetch) {
        const DownloadedFile d = client.download(name, f, folder / f.path, progress_);
        // The first revision a download reports is kept for the whole pull; later ones are
        // ignored.
        if (!revision_seen && !d.revision.empty()) {
            manifest.revision = d.revision;
            revision_seen = true;
        }
        // Records the hash the download returned, not the listing's, which may be empty.
        manifest.files.push_back({f.path, f.size, f.oid, d.sha256});
        write_manifest(folder, manifest);
    }
    // In the order the caller named them, whatever order they arrived in.
    std::sort(manifest.files.begin(), manifest.files.end(),
              [&](const ManifestEntry& a, const ManifestEntry& b) {
                  // Kept entries were added before fetched ones, so the list is out of order here.
                  // Each path comes from `wanted`, so find() always succeeds and the ranks are
                  // distinct.
                  auto rank = [&](const std::string& p) {
                      return std::find(wanted.begin(), wanted.end(), p) - wanted.begin();
                  };
                  return rank(a.path) < rank(b.path);
              });
    // Reached only if no download threw. Conversion comes afterwards, so if it fails the hub files
    // remain installed, and the next ensure() with a converter sees the missing GGUF file and
    // tries again.
    manifest.complete = true;
    write_manifest(folder, manifest);
    const bool made = make_gguf(name, options, !fetch.empty());

    PullResult r;
    // Leaves out bytes that earlier attempts had already put into partial files.
    r.bytes_downloaded = total - present;
    r.model = *read_stored(folder, name);
    r.summary = name + ": " + file_count(fetch.size()) + " fetched (" +
                describe_bytes(r.bytes_downloaded) + " downloaded), " +
                file_count(selected.size()) + " verified in " + folder.string() +
                (made ? "; made " + gguf_file_name(options.weights) : "");
    return r;
}

// Returns true only when it wrote a new file, which the callers mention in their summary. An
// existing file is kept unless `hub_files_changed` says that its source is new.
bool ModelStore::make_gguf(const std::string& name, const PullOptions& options,
                           bool hub_files_changed) {
    if (!options.convert) {
        return false;
    }
    const fs::path folder = folder_for(name);
    const fs::path gguf = folder / gguf_file_name(options.weights);
    std::error_code ec;
    if (!hub_files_changed && fs::is_regular_file(gguf, ec)) {
        return false;
    }
    progress_.set_state(DownloadState::converting, gguf.filename().string());
    // The converter writes beside the final name, which a reader only ever
    // finds complete.
    fs::path tmp = gguf;
    tmp += ".tmp";
    // Clears what an interrupted conversion left behind; otherwise the check after the conversion
    // could take that old file for this run's output.
    fs::remove(tmp, ec);
    try {
        options.convert(folder, tmp);
    } catch (const std::exception& e) {
        fs::remove(tmp, ec);
        throw ModelError(name + ": making " + gguf.filename().string() + " failed: " + e.what());
    }
    if (!fs::is_regular_file(tmp, ec)) {
        throw ModelError(name + ": making " + gguf.filename().string() +
                         " failed: the converter wrote no file");
    }
    platform::replace_file(tmp, gguf, ec);
    if (ec) {
        fs::remove(tmp, ec);
        throw ModelError("moving " + tmp.string() + " into place failed: " + ec.message());
    }
    return true;
}

bool ModelStore::remove(const std::string& name) {
    const fs::path folder = folder_for(name);
    std::error_code ec;
    // Looked at before locking, because taking the lock creates its file; asking for an unknown
    // model thus leaves nothing behind.
    if (!fs::is_directory(folder, ec)) {
        return false;
    }
    ModelLock lock(models_dir_ / ("." + folder_name(name) + ".lock"), name);
    fs::remove_all(folder, ec);
    if (ec) {
        throw ModelError("removing " + folder.string() + " failed: " + ec.message());
    }
    // Not reached when deleting fails, so the lock file then stays along with the rest of the
    // folder.
    lock.forget();
    return true;
}

// Local paths win over hub names: a relative folder "owner/name" holding both files is used
// directly. A directory without them is not refused at once but may still be read as a hub name.
// The hub is not contacted, and a valid name that is not installed is returned with `installed`
// false.
ResolvedModel ModelStore::resolve(const std::string& name_or_path) const {
    ResolvedModel r;
    std::error_code ec;
    const fs::path path(name_or_path);
    if (fs::is_directory(path, ec)) {
        if (fs::is_regular_file(path / "config.json", ec) &&
            fs::is_regular_file(path / "model.safetensors", ec)) {
            r.kind = ResolvedModel::Kind::hub_folder;
            r.path = path;
            return r;
        }
    } else if (fs::is_regular_file(path, ec) && path.extension() == ".gguf") {
        r.kind = ResolvedModel::Kind::gguf_file;
        r.path = path;
        return r;
    }
    try {
        check_name(name_or_path);
    } catch (const ModelError&) {
        // Only chooses the message: something exists at the path but is unusable, or there is
        // nothing there at all.
        if (fs::exists(path, ec)) {
            throw ModelError(name_or_path +
                             " is neither a model folder (with config.json and "
                             "model.safetensors) nor a .gguf file");
        }
        throw ModelError(name_or_path +
                         " is no model folder, no .gguf file and no model name like " +
                         std::string(kDefaultSpeechModel));
    }
    r.kind = ResolvedModel::Kind::hub_name;
    r.name = name_or_path;
    r.path = folder_for(name_or_path);
    r.installed = find_installed(name_or_path).has_value();
    return r;
}

std::vector<ModelStore::KnownModel> ModelStore::known_models(const ModelFiles& files) const {
    std::vector<KnownModel> known;
    bool ask = !hub_.offline;
    const HubClient client(hub_);
    for (const char* name : kKnownSpeechModels) {
        KnownModel k{name, std::nullopt};
        if (ask) {
            try {
                std::uint64_t bytes = 0;
                for (const auto& f : client.list_files(name)) {
                    if (std::find(files.wanted.begin(), files.wanted.end(), f.path) !=
                        files.wanted.end()) {
                        bytes += f.size;
                    }
                }
                k.download_bytes = bytes;
            } catch (const HubError& e) {
                // Only a network failure ends the asking, so an unreachable hub costs one failed
                // attempt, not one per name. After any other refusal just this model's size stays
                // unknown and the next one is still asked for.
                ask = e.kind() != HubError::Kind::network;
            }
        }
        known.push_back(std::move(k));
    }
    return known;
}

}  // namespace tavaro::server
