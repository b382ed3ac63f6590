/*
 * Runs the model store against a fake hub and a temporary data folder. A typical test puts files
 * into the hub, pulls a model, and checks both ends: the requests the hub saw, and the files,
 * manifest and progress the store left. Faults are set on the hub before the pull, such as a cut
 * connection, a false size or hash, a refusal, or a hold that stops a file at a chosen byte. Tests
 * that watch a pull midway run it on another thread and must release or cancel it before joining.
 * The git blob hash, model names and hub listing are also tested alone.
 */
#include "server/model_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "server/background_pull.h"
#include "server/fake_hub.h"
#include "server/git_blob_hash.h"
#include "server/hub_download.h"
#include "server/model_routes.h"
#include "support/temp_dir.h"

namespace tavaro::test {
namespace {

namespace fs = std::filesystem;
using server::DownloadState;
using server::HubSettings;
using server::ModelError;
using server::ModelStore;
using server::PullOptions;

const std::string kRepo = "openai/whisper-tiny";
const std::string kWeightsPath = "/openai/whisper-tiny/resolve/main/model.safetensors";
// The cuts, holds and part files at 50,000, 65,536 and 100,000 bytes fall inside this size, and
// the part file of 400,000 is past it.
constexpr std::size_t kWeightsSize = 300'000;

// Larger than the fake hub's 16 KiB chunks, with NUL bytes, so a truncated
// or shifted file shows.
std::string weights_bytes(std::size_t size = kWeightsSize, unsigned seed = 1) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        // With the default seed byte 0 is 1 and byte 1 is 7,920 % 251 = 139. As 251 is prime the
        // pattern repeats only every 251 bytes, so a 16,384-byte chunk lost or doubled (69 past a
        // multiple of 251) does not line up.
        bytes[i] = static_cast<char>((i * 7919u + seed) % 251u);
    }
    return bytes;
}

// A Whisper repository without tokenizer.json (which a pull skips) and
// with files the engine does not read (which a pull leaves).
std::map<std::string, std::string> whisper_files() {
    // A pull takes the first six and leaves README.md and normalizer.json; with the weights that
    // makes seven files. config.json is 16 bytes long, which the resume test counts on, and
    // merges.txt holds a text whose SHA-256 is well known.
    return {{"config.json", R"({"d_model": 384})"},
            {"generation_config.json", R"({"max_length": 448})"},
            {"preprocessor_config.json", R"({"feature_size": 80})"},
            {"vocab.json", R"({"a": 0})"},
            {"added_tokens.json", R"({"<|endoftext|>": 50257})"},
            {"merges.txt", "abc"},
            {"README.md", "# whisper"},
            {"normalizer.json", "{}"}};
}

void add_whisper_repo(FakeHub& hub, const std::string& repo,
                      const std::string& weights = weights_bytes()) {
    for (const auto& [path, bytes] : whisper_files()) {
        hub.put(repo, path, bytes);
    }
    // The last argument makes it a large file, which a pull checks by SHA-256; the small ones are
    // checked by their git blob id.
    hub.put(repo, "model.safetensors", weights, true);
}

// Filled in here rather than read with `from_environment`, so this machine's HF_* variables do not
// decide the result. The 5 s time-outs end a pull whose hub has gone silent.
HubSettings hub_settings(const FakeHub& hub) {
    HubSettings s;
    s.endpoint = hub.url();
    s.token = "hf_test_token";
    s.download_timeout = std::chrono::seconds(5);
    s.metadata_timeout = std::chrono::seconds(5);
    return s;
}

fs::path model_folder(const TempDir& data, const std::string& folder = "openai--whisper-tiny") {
    return data.path() / "models" / folder;
}

nlohmann::json manifest_of(const TempDir& data) {
    return nlohmann::json::parse(read_file(model_folder(data) / "manifest.json"));
}

std::vector<std::string> files_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// One entry per request, in the order the hub gives them; an empty text is a request for the whole
// file.
std::vector<std::string> ranges_seen(const FakeHub& hub, const std::string& path) {
    std::vector<std::string> ranges;
    for (const auto& r : hub.requests(path)) {
        ranges.push_back(r.range);
    }
    return ranges;
}

// The bytes sent before a hold may still be on their way: waits (up to
// 10 s) until the pull has written `n` bytes of its file.
// A pull on a thread of its own, its failure kept in `error` for the test.
std::thread pull_in_background(ModelStore& store, const std::string& name, std::string& error) {
    // `name` is copied into the thread, but `store` and `error` are references that must outlive
    // it. The catch is needed because an exception that leaves a thread ends the whole program.
    // Read `error` only after the join, as the thread writes it without a lock.
    return std::thread([&store, name, &error] {
        try {
            store.pull(name);
        } catch (const std::exception& e) {
            error = e.what();
        }
    });
}

// 500 rounds of 20 ms. The file name is compared too, since `file_bytes_done` counts whichever
// file is current. It returns false at the end instead of failing the test, so the caller can
// still let the pull go and join its thread.
bool wait_for_file_bytes(const server::DownloadProgress& progress, std::uint64_t n) {
    for (int i = 0; i < 500; ++i) {
        const auto s = progress.snapshot();
        if (s.file == "model.safetensors" && s.file_bytes_done >= n) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

class ModelStoreTest : public ::testing::Test {
  protected:
    void SetUp() override { add_whisper_repo(hub_, kRepo); }

    FakeHub hub_;
    TempDir data_;
};

TEST_F(ModelStoreTest, a_pull_fetches_the_engines_files_verifies_them_and_writes_the_manifest) {
    // The large file comes from another host, as the hub's storage does.
    FakeHub storage;
    storage.put(kRepo, "model.safetensors", weights_bytes(), true);
    hub_.redirect_large_files_to(storage.url());

    ModelStore store(data_.path() / "models", hub_settings(hub_));
    const auto result = store.pull(kRepo);

    const fs::path folder = model_folder(data_);
    // The whole list is compared: README.md and normalizer.json must be missing, and so must any
    // .part file.
    EXPECT_EQ(files_in(folder),
              (std::vector<std::string>{
                  "added_tokens.json", "config.json", "generation_config.json", "manifest.json",
                  "merges.txt", "model.safetensors", "preprocessor_config.json", "vocab.json"}));
    for (const auto& [path, bytes] : whisper_files()) {
        if (fs::exists(folder / path)) {
            EXPECT_EQ(read_file(folder / path), bytes) << path;
        }
    }
    // Compared with == inside EXPECT_TRUE, so that a difference does not print 300,000 bytes.
    EXPECT_TRUE(read_file(folder / "model.safetensors") == weights_bytes());

    const auto manifest = manifest_of(data_);
    EXPECT_EQ(manifest["repo"], kRepo);
    EXPECT_EQ(manifest["complete"], true);
    EXPECT_EQ(manifest["revision"], "f00dfeed");
    ASSERT_EQ(manifest["files"].size(), 7u);
    EXPECT_EQ(manifest["files"][0]["path"], "config.json");  // in the order asked for
    for (const auto& f : manifest["files"]) {
        if (f["path"] == "merges.txt") {
            // SHA-256("abc"), the standard's own example.
            EXPECT_EQ(f["sha256"],
                      "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
        }
        if (f["path"] == "model.safetensors") {
            EXPECT_EQ(f["size"], kWeightsSize);
            EXPECT_EQ(f["sha256"], sha256_hex(weights_bytes()));
        }
    }

    const auto installed = store.installed();
    ASSERT_EQ(installed.size(), 1u);
    EXPECT_EQ(installed[0].name, kRepo);
    EXPECT_TRUE(installed[0].complete);
    EXPECT_TRUE(installed[0].gguf_weights.empty());
    EXPECT_GT(installed[0].bytes_on_disk, kWeightsSize);
    // `bytes_on_disk` counts the manifest too, which the store writes itself and does not
    // download.
    EXPECT_EQ(result.bytes_downloaded,
              installed[0].bytes_on_disk - fs::file_size(folder / "manifest.json"));

    const auto done = store.progress().snapshot();
    EXPECT_EQ(done.state, DownloadState::ready);
    EXPECT_EQ(done.bytes_done, done.bytes_total);
    EXPECT_EQ(done.bytes_total, result.bytes_downloaded);

    // The token goes to the hub, never along the redirect to the storage.
    for (const auto& r : hub_.requests()) {
        EXPECT_EQ(r.authorization, "Bearer hf_test_token") << r.path;
    }
    ASSERT_EQ(storage.requests(kWeightsPath).size(), 1u);
    EXPECT_EQ(storage.requests(kWeightsPath)[0].authorization, "");
}

TEST_F(ModelStoreTest, an_interrupted_download_resumes_where_the_part_file_ends) {
    const std::string weights = weights_bytes();
    // `before` sets the scene: it may arrange a fault in the hub, write a part file, or both.
    // `ranges` is the exact list of requests the pull may then make for `path`.
    struct Case {
        const char* what;
        std::function<void(FakeHub&, const fs::path& part)> before;
        std::vector<std::string> ranges;  // of the requests for `path`
        std::string path = kWeightsPath;
    };
    // After a cut at 100,000 the second request asks for the rest from there. When the hub ignores
    // the range, one request is enough, but the 50,000 wrong bytes must be replaced, not added to.
    // A full part file causes no request at all. A stale part is found out only when the finished
    // file is hashed, so a ranged request is followed by one for the whole. In the last case the
    // 15 stale bytes and the fetched brace make 16, the right size, and only the blob id gives it
    // away.
    const std::vector<Case> cases = {
        {"a connection that breaks is resumed at once",
         [](FakeHub& hub, const fs::path&) { hub.cut_at(kRepo, "model.safetensors", 100'000); },
         {"", "bytes=100000-"}},
        {"a part file from an earlier run is resumed",
         [&](FakeHub&, const fs::path& part) { write_file(part, weights.substr(0, 50'000)); },
         {"bytes=50000-"}},
        {"a server that ignores the range sends the whole file again",
         [](FakeHub& hub, const fs::path& part) {
             write_file(part, std::string(50'000, 'x'));
             hub.ignore_ranges(true);
         },
         {"bytes=50000-"}},
        {"a part file longer than the file is dropped",
         [](FakeHub&, const fs::path& part) { write_file(part, std::string(400'000, 'x')); },
         {""}},
        {"a complete part file is checked, not fetched",
         [&](FakeHub&, const fs::path& part) { write_file(part, weights); },
         {}},
        {"a stale part file fails the check, and the file is fetched whole",
         [](FakeHub&, const fs::path& part) { write_file(part, std::string(50'000, 'x')); },
         {"bytes=50000-", ""}},
        {"so does a stale part of a small file, checked by its git blob id",
         [](FakeHub&, const fs::path& part) {
             write_file(part.parent_path() / "config.json.part", R"({"d_model": 999)");
         },
         {"bytes=15-", ""},
         "/openai/whisper-tiny/resolve/main/config.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeHub hub;
        add_whisper_repo(hub, kRepo, weights);
        TempDir data;
        fs::create_directories(model_folder(data));
        c.before(hub, model_folder(data) / "model.safetensors.part");

        ModelStore store(data.path() / "models", hub_settings(hub));
        ASSERT_NO_THROW(store.pull(kRepo));
        EXPECT_EQ(ranges_seen(hub, c.path), c.ranges);
        EXPECT_TRUE(read_file(model_folder(data) / "model.safetensors") == weights);
        EXPECT_EQ(read_file(model_folder(data) / "config.json"), R"({"d_model": 384})");
        EXPECT_FALSE(fs::exists(model_folder(data) / "model.safetensors.part"));
        EXPECT_TRUE(store.find_installed(kRepo).has_value());
    }
}

TEST_F(ModelStoreTest, a_file_whose_size_or_hash_is_not_the_hubs_is_refused) {
    const std::string actual = sha256_hex(weights_bytes());
    const std::string other(64, '0');
    // No value means that the hub reports the truth in that respect, so each row has one false
    // statement to find.
    struct Case {
        std::optional<std::uint64_t> size;
        std::optional<std::string> sha256;
        std::string message;
        std::string file = "model.safetensors";  // else: a wrong git blob id for it
    };
    // With 300,001 bytes promised the data ends one short. With 299,999 promised the error gives
    // no count, just that there was more. The hash is reported truthfully in both, so it is the
    // size check that refuses the file.
    const std::vector<Case> cases = {
        {kWeightsSize + 1, std::nullopt, "model.safetensors: expected 300001 bytes, got 300000"},
        {kWeightsSize - 1, std::nullopt, "model.safetensors: expected 299999 bytes, got more"},
        {std::nullopt, other, "model.safetensors: expected SHA-256 " + other + ", got " + actual},
        {std::nullopt, std::nullopt,
         "config.json: expected git blob id " + std::string(40, 'b') + ", got " +
             git_blob_id(R"({"d_model": 384})"),
         "config.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        FakeHub hub;
        add_whisper_repo(hub, kRepo);
        if (c.file == "model.safetensors") {
            hub.misreport(kRepo, c.file, c.size, c.sha256);
        } else {
            hub.misreport(kRepo, c.file, std::nullopt, std::nullopt, std::string(40, 'b'));
        }
        TempDir data;
        ModelStore store(data.path() / "models", hub_settings(hub));
        try {
            store.pull(kRepo);
            ADD_FAILURE() << "the pull succeeded";
        } catch (const ModelError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        // Neither the file nor its part may stay: a part left here would be taken up again by the
        // next pull.
        EXPECT_FALSE(fs::exists(model_folder(data) / c.file));
        EXPECT_FALSE(fs::exists(model_folder(data) / (c.file + ".part")));
        EXPECT_TRUE(store.installed().empty());
        // The manifest is on disk although the pull failed, marked as incomplete, and the model is
        // not listed as installed.
        EXPECT_EQ(manifest_of(data)["complete"], false);
        const auto failed = store.progress().snapshot();
        EXPECT_EQ(failed.state, DownloadState::failed);
        EXPECT_NE(failed.message.find(c.message), std::string::npos) << failed.message;
    }
}

TEST_F(ModelStoreTest, repositories_the_engine_cannot_use_or_the_hub_refuses_fail_clearly) {
    FakeHub hub;
    hub.put("someone/onnx-only", "config.json", "{}");
    hub.put("someone/onnx-only", "model.onnx", "onnx", true);
    add_whisper_repo(hub, "someone/gated");
    hub.refuse("someone/gated", 401);
    struct Case {
        std::string name;
        std::string message;
    };
    // someone/missing was never put into the hub. "../etc" is turned down for its name, with no
    // answer of the hub in the message.
    const std::vector<Case> cases = {
        {"someone/onnx-only", "someone/onnx-only has no model.safetensors on the hub"},
        {"someone/gated", "someone/gated: the hub answered 401 (Repository not found)"},
        {"someone/missing", "someone/missing: the hub answered 404"},
        {"../etc", "\"../etc\" is no model name"},
    };
    TempDir data;
    // One store serves all cases in turn: a failed pull, unlike a cancelled one, does not stop the
    // next.
    ModelStore store(data.path() / "models", hub_settings(hub));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            store.pull(c.name);
            ADD_FAILURE() << "the pull succeeded";
        } catch (const ModelError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    EXPECT_TRUE(store.stored().empty());
    // Names that were only tried leave nothing behind.
    EXPECT_EQ(files_in(data.path() / "models"), std::vector<std::string>{});
}

TEST_F(ModelStoreTest, without_the_hub_an_installed_model_is_used_and_a_missing_one_fails) {
    HubSettings offline = hub_settings(hub_);
    offline.offline = true;
    {
        ModelStore store(data_.path() / "models", offline);
        try {
            store.pull(kRepo);
            ADD_FAILURE() << "the pull succeeded";
        } catch (const ModelError& e) {
            EXPECT_NE(std::string(e.what()).find("is not installed"), std::string::npos);
            EXPECT_NE(std::string(e.what()).find("HF_HUB_OFFLINE"), std::string::npos);
        }
        // Offline is decided before anything is sent: not even the listing was asked for.
        EXPECT_TRUE(hub_.requests().empty());
    }
    ModelStore(data_.path() / "models", hub_settings(hub_)).pull(kRepo);
    const std::size_t online_requests = hub_.requests().size();
    {
        ModelStore store(data_.path() / "models", offline);
        const auto r = store.pull(kRepo);
        EXPECT_NE(r.summary.find("HF_HUB_OFFLINE"), std::string::npos) << r.summary;
        EXPECT_EQ(hub_.requests().size(), online_requests);
    }

    // An unreachable hub is no reason to refuse what is installed.
    hub_.stop();
    ModelStore store(data_.path() / "models", hub_settings(hub_));
    const auto r = store.pull(kRepo);
    // The pull succeeds with what is on disk and says so in its summary; for a model that is not
    // installed, like the one below, the same failed request is an error.
    EXPECT_NE(r.summary.find("the hub could not be asked"), std::string::npos) << r.summary;
    EXPECT_TRUE(store.find_installed(kRepo).has_value());
    try {
        store.pull("openai/whisper-base");
        ADD_FAILURE() << "the pull succeeded";
    } catch (const ModelError& e) {
        EXPECT_NE(std::string(e.what()).find("openai/whisper-base: asking " + hub_.url()),
                  std::string::npos)
            << e.what();
    }
}

TEST_F(ModelStoreTest, a_pull_fetches_only_what_changed_and_makes_the_gguf_file_again) {
    int conversions = 0;
    PullOptions options;
    // The made-up GGUF file carries the text of config.json, so its content tells which version of
    // the hub's files it was made from.
    options.convert = [&](const fs::path& hub_folder, const fs::path& gguf) {
        ++conversions;
        write_file(gguf, "gguf of " + read_file(hub_folder / "config.json"));
    };
    ModelStore store(data_.path() / "models", hub_settings(hub_));
    store.pull(kRepo, options);
    const fs::path gguf = model_folder(data_) / "model-q8_0.gguf";
    EXPECT_EQ(read_file(gguf), R"(gguf of {"d_model": 384})");

    const std::size_t before = hub_.requests().size();
    // An unchanged model costs one request and no conversion; `ensure` below makes no request at
    // all, as an installed model is enough for it.
    EXPECT_NE(store.pull(kRepo, options).summary.find("up to date"), std::string::npos);
    EXPECT_EQ(hub_.requests().size(), before + 1);  // the listing alone
    EXPECT_EQ(conversions, 1);
    store.ensure(kRepo, options);
    EXPECT_EQ(hub_.requests().size(), before + 1);

    // New content gives the file a new blob id. Just this file is fetched again, two requests for
    // it against one for the weights, and the GGUF file is made anew because one of its sources
    // has changed.
    hub_.put(kRepo, "config.json", R"({"d_model": 512})");
    store.pull(kRepo, options);
    EXPECT_EQ(hub_.requests("/openai/whisper-tiny/resolve/main/config.json").size(), 2u);
    EXPECT_EQ(hub_.requests(kWeightsPath).size(), 1u);
    EXPECT_EQ(conversions, 2);
    EXPECT_EQ(read_file(gguf), R"(gguf of {"d_model": 512})");

    options.weights = "f16";
    store.pull(kRepo, options);
    EXPECT_EQ(store.find_installed(kRepo)->gguf_weights, (std::vector<std::string>{"f16", "q8_0"}));

    options.weights = "q5_0";
    // Leaves half a file behind and then fails, as a real conversion could. The count of 10 below
    // shows that nothing of it remains; the reason is passed on inside a ModelError.
    options.convert = [](const fs::path&, const fs::path& gguf_file) {
        write_file(gguf_file, "half");
        throw std::runtime_error("the tensor blk.0 has no q5_0 form");
    };
    try {
        store.pull(kRepo, options);
        ADD_FAILURE() << "the pull succeeded";
    } catch (const ModelError& e) {
        EXPECT_NE(std::string(e.what()).find(
                      "making model-q5_0.gguf failed: the tensor blk.0 has no q5_0 form"),
                  std::string::npos)
            << e.what();
    }
    EXPECT_EQ(files_in(model_folder(data_)).size(), 10u);  // 7 files, manifest, 2 GGUF
    EXPECT_TRUE(store.find_installed(kRepo).has_value());

    options.weights = "q4_k";
    EXPECT_THROW(store.pull(kRepo, options), ModelError);
}

TEST(ModelNames, only_hub_names_are_accepted_and_map_to_one_folder_each) {
    for (const char* good : {"openai/whisper-tiny", "a/b", "Org_1/model.v2", "x/y_-z.0"}) {
        EXPECT_NO_THROW(ModelStore::check_name(good)) << good;
    }
    // "a--b/c" and "a/b--c" are refused because the slash becomes "--" in the folder name: both
    // would give a--b--c, and two models would share one folder. After "a/", 97 characters are too
    // many and 96, below, are not.
    for (const std::string& bad : std::vector<std::string>{
             "", "whisper", "/", "../x", "a/..", "a/../b", "a/b/c", "/abs", "a/-b", "a/b.", ".a/b",
             "a--b/c", "a/b--c", "a/b c", "a/b\\c", "a/\xc3\xa9", "a/" + std::string(97, 'x')}) {
        EXPECT_THROW(ModelStore::check_name(bad), ModelError) << bad;
    }
    EXPECT_EQ(ModelStore::folder_name("openai/whisper-tiny"), "openai--whisper-tiny");
    EXPECT_NO_THROW(ModelStore::check_name("a/" + std::string(96, 'x')));
}

TEST_F(ModelStoreTest, remove_deletes_the_models_folder_and_nothing_outside_it) {
    ModelStore store(data_.path() / "models", hub_settings(hub_));
    store.pull(kRepo);
    // Both bad names below lead to this folder when appended to `models`: ../x goes one step up,
    // and models/../../x goes one down and two up.
    fs::create_directories(data_.path() / "x");
    fs::create_directories(data_.path() / "models" / "openai--whisper-base");

    EXPECT_THROW(store.remove("../x"), ModelError);
    EXPECT_THROW(store.remove("models/../../x"), ModelError);
    EXPECT_TRUE(fs::exists(data_.path() / "x"));

    // True means that something was deleted. A second call finds nothing and returns false,
    // without an error.
    EXPECT_TRUE(store.remove(kRepo));
    EXPECT_FALSE(fs::exists(model_folder(data_)));
    EXPECT_FALSE(store.remove(kRepo));
    EXPECT_TRUE(fs::exists(data_.path() / "models" / "openai--whisper-base"));
    EXPECT_TRUE(store.installed().empty());
}

TEST_F(ModelStoreTest, resolve_tells_folders_gguf_files_and_hub_names_apart) {
    ModelStore store(data_.path() / "models", hub_settings(hub_));
    store.pull(kRepo);
    const fs::path own = data_.path() / "mine";
    fs::create_directories(own);
    write_file(own / "config.json", "{}");
    write_file(own / "model.safetensors", "w");
    write_file(data_.path() / "model.gguf", "g");
    fs::create_directories(data_.path() / "empty");

    using Kind = server::ResolvedModel::Kind;
    const auto folder = store.resolve(own.string());
    EXPECT_EQ(folder.kind, Kind::hub_folder);
    EXPECT_EQ(folder.path, own);
    EXPECT_EQ(store.resolve((data_.path() / "model.gguf").string()).kind, Kind::gguf_file);
    const auto installed = store.resolve(kRepo);
    EXPECT_EQ(installed.kind, Kind::hub_name);
    EXPECT_TRUE(installed.installed);
    EXPECT_EQ(installed.path, model_folder(data_));
    // A well-formed name that is not installed is no error here: the caller learns it from
    // `installed`.
    const auto other = store.resolve("openai/whisper-small");
    EXPECT_EQ(other.kind, Kind::hub_name);
    EXPECT_FALSE(other.installed);

    // An empty folder, a path to no file, and a word with no slash, which can't be a hub name.
    for (const std::string& bad :
         std::vector<std::string>{(data_.path() / "empty").string(),
                                  (data_.path() / "nothing.gguf").string(), "whisper"}) {
        EXPECT_THROW(store.resolve(bad), ModelError) << bad;
    }
}

// The route answers while the pull runs on another thread, as the start-up
// pull does in the server.
TEST_F(ModelStoreTest, the_models_route_shows_the_download_in_progress_and_then_the_model) {
    ModelStore store(data_.path() / "models", hub_settings(hub_));
    // Another model than the one pulled, so `default` and `active` are false for the pulled one at
    // the end.
    store.set_active("openai/whisper-base");
    // The hub sends 65,536 bytes of the weights and then waits for `release`, which gives the
    // route a steady state to report.
    hub_.hold_at(kRepo, "model.safetensors", 64 * 1024);

    httplib::Server http;
    server::install_model_routes(http, store);
    // Binding comes first, on this thread, so the port is known before the client is made;
    // `listen_after_bind` then blocks its own thread until `stop`.
    const int port = http.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { http.listen_after_bind(); });
    httplib::Client client("127.0.0.1", port);
    auto get_models = [&] {
        auto res = client.Get("/models");
        EXPECT_TRUE(res && res->status == 200);
        // An empty object in place of a missing answer keeps a failed request from crashing the
        // test while its threads are running.
        return res ? nlohmann::json::parse(res->body) : nlohmann::json::object();
    };

    std::string pull_error;
    std::thread pulling = pull_in_background(store, kRepo, pull_error);
    // Failing here still lets the pull finish, so that the thread can be joined.
    EXPECT_TRUE(hub_.wait_until_held());
    EXPECT_TRUE(wait_for_file_bytes(store.progress(), 64 * 1024));
    // Taken while the hub holds the file, but checked after the join, so a failed check can't
    // leave the pull's thread running.
    const nlohmann::json during = get_models();
    hub_.release();
    pulling.join();
    EXPECT_EQ(pull_error, "");

    EXPECT_EQ(during["default"], "openai/whisper-base");
    EXPECT_EQ(during["active"], "openai/whisper-base");
    EXPECT_EQ(during["models"], nlohmann::json::array());
    const auto& d = during["download"];
    EXPECT_EQ(d["state"], "downloading");
    EXPECT_EQ(d["model"], kRepo);
    EXPECT_EQ(d["file"], "model.safetensors");
    // The six small files add up to 90 bytes and come before the weights: the total is 300,090,
    // and the held download stands at 65,626.
    std::uint64_t small_files = 0;
    for (const auto& [path, bytes] : whisper_files()) {
        if (path != "README.md" && path != "normalizer.json") {
            small_files += bytes.size();
        }
    }
    EXPECT_EQ(d["bytes_total"], small_files + kWeightsSize);
    EXPECT_EQ(d["bytes_done"], small_files + 64 * 1024);
    EXPECT_TRUE(d["rate"].is_number());
    EXPECT_TRUE(d["seconds_left"].is_null() || d["seconds_left"].get<double>() >= 0);
    EXPECT_TRUE(d["message"].is_null());

    const auto after = get_models();
    EXPECT_EQ(after["download"]["state"], "ready");
    EXPECT_EQ(after["download"]["bytes_done"], small_files + kWeightsSize);
    ASSERT_EQ(after["models"].size(), 1u);
    EXPECT_EQ(after["models"][0]["name"], kRepo);
    EXPECT_EQ(after["models"][0]["default"], false);
    EXPECT_EQ(after["models"][0]["active"], false);
    EXPECT_EQ(after["models"][0]["gguf"], nlohmann::json::array());
    EXPECT_EQ(after["models"][0]["revision"], "f00dfeed");

    http.stop();
    serving.join();
}

TEST_F(ModelStoreTest, a_cancelled_or_stalled_download_stops_and_the_next_pull_resumes_it) {
    hub_.hold_at(kRepo, "model.safetensors", 64 * 1024);
    {
        ModelStore store(data_.path() / "models", hub_settings(hub_));
        std::string pull_error;
        std::thread pulling = pull_in_background(store, kRepo, pull_error);
        // Failing here still cancels, so that the thread can be joined.
        EXPECT_TRUE(hub_.wait_until_held());
        EXPECT_TRUE(wait_for_file_bytes(store.progress(), 64 * 1024));
        // The hub is still holding, so no new byte will arrive to wake the pull; the cancel has to
        // end it by itself.
        store.progress().cancel();
        pulling.join();
        EXPECT_EQ(pull_error, "model.safetensors: the download was cancelled");
        EXPECT_EQ(store.progress().snapshot().state, DownloadState::failed);
        // Cancelled for good: the store of a stopping server pulls no more.
        EXPECT_THROW(store.pull(kRepo), ModelError);
    }
    hub_.release();
    const fs::path part = model_folder(data_) / "model.safetensors.part";
    // What had arrived stays on disk: 65,536 bytes, from which the next pull goes on.
    EXPECT_EQ(fs::file_size(part), 64u * 1024);

    // A hub that stops sending is given up after the download time-out.
    hub_.hold_at(kRepo, "model.safetensors", 100'000);
    HubSettings impatient = hub_settings(hub_);
    impatient.download_timeout = std::chrono::seconds(1);
    try {
        // A new store, as the cancelled one pulls no more. It asks from byte 65,536, gets 34,464
        // more up to the hold, and gives up after 1 s of silence.
        ModelStore(data_.path() / "models", impatient).pull(kRepo);
        ADD_FAILURE() << "the pull succeeded";
    } catch (const ModelError& e) {
        EXPECT_NE(std::string(e.what()).find("no data for 1 s (HF_HUB_DOWNLOAD_TIMEOUT)"),
                  std::string::npos)
            << e.what();
    }
    hub_.release();
    EXPECT_EQ(fs::file_size(part), 100'000u);

    ModelStore(data_.path() / "models", hub_settings(hub_)).pull(kRepo);
    EXPECT_TRUE(read_file(model_folder(data_) / "model.safetensors") == weights_bytes());
    // The three pulls show in order: the whole file, then from 65,536, then from 100,000 to the
    // end.
    const auto ranges = ranges_seen(hub_, kWeightsPath);
    ASSERT_FALSE(ranges.empty());
    EXPECT_EQ(ranges.front(), "");
    EXPECT_EQ(ranges[1], "bytes=65536-");
    EXPECT_EQ(ranges.back(), "bytes=100000-");
    // What the interrupted pulls had verified was not fetched again.
    EXPECT_EQ(hub_.requests("/openai/whisper-tiny/resolve/main/config.json").size(), 1u);
}

TEST_F(ModelStoreTest, the_start_up_pull_runs_beside_the_server_and_stops_with_it) {
    ModelStore store(data_.path() / "models", hub_settings(hub_));
    std::string ready;
    {
        server::BackgroundPull pull(store, kRepo, {},
                                    [&](const server::StoredModel& m) { ready = m.name; });
        for (int i = 0; i < 500 && store.progress().snapshot().state != DownloadState::ready; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    EXPECT_EQ(ready, kRepo);
    EXPECT_TRUE(store.find_installed(kRepo).has_value());

    // A server that stops mid-download does not wait for it.
    TempDir other;
    ModelStore stopping(other.path() / "models", hub_settings(hub_));
    hub_.hold_at(kRepo, "model.safetensors", 64 * 1024);
    bool called = false;
    {
        // The hub is released only after this scope, so the end of the scope can't rely on the
        // download finishing; it has to cancel it, and then the callback must not run.
        server::BackgroundPull pull(stopping, kRepo, {},
                                    [&](const server::StoredModel&) { called = true; });
        ASSERT_TRUE(hub_.wait_until_held());
        ASSERT_TRUE(wait_for_file_bytes(stopping.progress(), 64 * 1024));
    }
    hub_.release();
    EXPECT_FALSE(called);
    EXPECT_EQ(stopping.progress().snapshot().state, DownloadState::failed);
    EXPECT_EQ(fs::file_size(model_folder(other) / "model.safetensors.part"), 64u * 1024);
}

std::string blob_id_in_pieces(const std::string& bytes, std::size_t piece) {
    // Git hashes a header with the length before the content, so the hash needs the full size at
    // the start.
    server::GitBlobHash hash(bytes.size());
    // `piece` must not be 0, or the loop never ends. The last piece is cut to what is left, and an
    // empty text makes no `update` call at all.
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        hash.update(bytes.data() + at, std::min(piece, bytes.size() - at));
    }
    return hash.hex();
}

TEST(GitBlobHashTest, ids_are_gits_for_every_length_and_however_the_bytes_arrive) {
    EXPECT_EQ(blob_id_in_pieces("", 1), "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391");
    EXPECT_EQ(blob_id_in_pieces("hello\n", 1), "ce013625030ba8dba906f756967f9e9ca394464a");
    // Every way the padding can fall within a block, against OpenSSL.
    for (std::size_t size = 0; size < 200; ++size) {
        // SHA-1 works in blocks of 64 bytes, and the padding takes a further block when little
        // room is left in the last one. Lengths up to 199 pass that point several times, and
        // pieces of 7 bytes, which do not divide 64, cross the block borders.
        const std::string bytes = weights_bytes(size, 3);
        EXPECT_EQ(blob_id_in_pieces(bytes, 7), git_blob_id(bytes)) << size;
    }
    const std::string large = weights_bytes(1'000'003, 5);
    EXPECT_EQ(blob_id_in_pieces(large, 16 * 1024), git_blob_id(large));
    EXPECT_EQ(blob_id_in_pieces(large, large.size()), git_blob_id(large));
}

TEST(HubClientTest, the_listing_follows_pages_and_skips_folders) {
    FakeHub hub;
    add_whisper_repo(hub, kRepo);
    // Nine files at four a page need three requests, 4 + 4 + 1; a client that stopped after the
    // first page would return too few.
    hub.page_listing(4);
    const server::HubClient client(hub_settings(hub));
    const auto files = client.list_files(kRepo);
    EXPECT_EQ(files.size(), whisper_files().size() + 1);
    EXPECT_EQ(hub.requests("/api/models/openai/whisper-tiny/tree/main").size(), 3u);
    const auto weights = std::find_if(files.begin(), files.end(),
                                      [](const auto& f) { return f.path == "model.safetensors"; });
    ASSERT_NE(weights, files.end());
    EXPECT_EQ(weights->size, kWeightsSize);
    EXPECT_EQ(weights->sha256, sha256_hex(weights_bytes()));
    // The space is escaped but the slash is kept, as it separates folders in the URL.
    EXPECT_EQ(client.file_url(kRepo, "a b/c.json"),
              hub.url() + "/openai/whisper-tiny/resolve/main/a%20b/c.json");
}

}  // namespace
}  // namespace tavaro::test
