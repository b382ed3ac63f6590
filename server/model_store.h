#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "server/download_progress.h"
#include "server/hub_settings.h"
#include "server/speech_model_names.h"

namespace tavaro::server {

// The weight types a GGUF file can be made with; the first is the default.
inline constexpr std::array<const char*, 3> kModelWeightTypes = {"q8_0", "f16", "q5_0"};

// Makes the engine's single-file model from a folder of hub files. Throws
// with the reason when it cannot.
using ModelConverter =
    std::function<void(const std::filesystem::path& hub_folder, const std::filesystem::path& gguf)>;

// Which files of a repository a pull fetches.
struct ModelFiles {
    std::vector<std::string> wanted;    // fetched when the repository has them
    std::vector<std::string> required;  // a repository without one of these is refused

    // What the speech engine reads of a Whisper repository.
    static ModelFiles whisper();
};

struct PullOptions {
    ModelFiles files = ModelFiles::whisper();
    std::string weights = kModelWeightTypes[0];
    // Empty: the hub files only, no GGUF file.
    ModelConverter convert;
};

// A model folder in the store.
struct StoredModel {
    std::string name;  // "openai/whisper-tiny"
    std::filesystem::path folder;
    bool complete = false;  // every file there and verified
    std::uint64_t bytes_on_disk = 0;
    std::vector<std::string> gguf_weights;  // "q8_0" for model-q8_0.gguf
    std::string revision;                   // the hub's commit, when it said
};

struct PullResult {
    StoredModel model;
    std::uint64_t bytes_downloaded = 0;
    std::string summary;  // one line for the operator
};

// What a name or path given by the user stands for.
struct ResolvedModel {
    enum class Kind {
        hub_folder,  // a folder holding config.json and model.safetensors
        gguf_file,   // an existing .gguf file
        hub_name,    // "owner/name" on the hub
    };
    Kind kind = Kind::hub_name;
    std::filesystem::path path;  // the folder or file; for a hub name its folder in the store
    std::string name;            // the hub name; empty for a path
    bool installed = false;      // a hub name whose files are complete in the store
};

class ModelError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The speech models in DATA/models: one folder per hub repository
// ("openai/whisper-tiny" in DATA/models/openai--whisper-tiny/) with the
// hub's files, a manifest.json written last (so that a folder without one
// is an unfinished pull) and the GGUF files made from them. A pull holds a
// lock on its model, so two processes never write the same folder.
class ModelStore final {
  public:
    ModelStore(const std::filesystem::path& models_dir, HubSettings hub,
               std::string default_model = kDefaultSpeechModel);

    const std::filesystem::path& models_dir() const { return models_dir_; }
    const std::string& default_model() const { return default_model_; }
    const HubSettings& hub() const { return hub_; }
    // The pull in progress or the last one; GET /models shows it.
    DownloadProgress& progress() { return progress_; }

    // The model the speech engine has loaded, for GET /models; empty: none.
    void set_active(const std::string& name);
    std::string active() const;

    // Refuses (ModelError) anything but "owner/name" as the hub spells
    // names: letters, digits, "-", "_" and ".", neither starting nor
    // ending with "-" or ".", without "--" or "..", 96 characters at most.
    static void check_name(const std::string& name);
    // "openai--whisper-tiny" for "openai/whisper-tiny".
    static std::string folder_name(const std::string& name);
    static std::string gguf_file_name(const std::string& weights);
    std::filesystem::path folder_for(const std::string& name) const;

    // Every model folder, finished or not, by name.
    std::vector<StoredModel> stored() const;
    std::vector<StoredModel> installed() const;
    std::optional<StoredModel> find_installed(const std::string& name) const;

    // Fetches what of `name` is missing or changed on the hub, verifies it,
    // records it and, with a converter, makes the GGUF file when it is
    // missing or older than the hub files. With HF_HUB_OFFLINE, or when the
    // hub cannot be reached, an installed model is used as it is. Reports
    // through progress(). Throws ModelError with the reason.
    PullResult pull(const std::string& name, const PullOptions& options = {});
    // Pulls only when `name` is not installed (or lacks the GGUF file that
    // the converter would make): the start-up path.
    PullResult ensure(const std::string& name, const PullOptions& options = {});
    // Deletes the model's folder; false when there is none. Throws
    // ModelError for a bad name or a pull in progress.
    bool remove(const std::string& name);

    // A folder with config.json and model.safetensors, an existing .gguf
    // file, else a hub name. Throws ModelError for anything else.
    ResolvedModel resolve(const std::string& name_or_path) const;

    struct KnownModel {
        std::string name;
        std::optional<std::uint64_t> download_bytes;  // unknown offline
    };
    // kKnownSpeechModels with what pulling each would download; the hub is
    // asked unless offline, and not again once it failed to answer.
    std::vector<KnownModel> known_models(const ModelFiles& files = ModelFiles::whisper()) const;

  private:
    PullResult pull_locked(const std::string& name, const PullOptions& options);
    bool make_gguf(const std::string& name, const PullOptions& options, bool hub_files_changed);
    std::optional<StoredModel> read_stored(const std::filesystem::path& folder,
                                           const std::string& name) const;

    std::filesystem::path models_dir_;
    HubSettings hub_;
    std::string default_model_;
    DownloadProgress progress_;
    std::mutex pull_mutex_;
    mutable std::mutex active_mutex_;
    std::string active_;
};

// "151.1 MB": decimal units, as the hub shows sizes.
std::string describe_bytes(std::uint64_t bytes);

}  // namespace tavaro::server
