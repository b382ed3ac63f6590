// `tavaro-server models ...` as an operator runs it: the real binary, its
// exit status and output, against a fake hub named by HF_ENDPOINT.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "server/fake_hub.h"
#include "server/server_process.h"
#include "support/temp_dir.h"

namespace tavaro::test {
namespace {

namespace fs = std::filesystem;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class ModelCommandsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The known choices, with weights of different sizes.
        const std::vector<std::pair<std::string, std::size_t>> repos = {
            {"openai/whisper-tiny", 100'000},
            {"openai/whisper-base", 250'000},
            {"openai/whisper-small", 2'500'000}};
        for (const auto& [repo, size] : repos) {
            hub_.put(repo, "config.json", R"({"d_model": 512})");
            hub_.put(repo, "vocab.json", R"({"a": 0})");
            hub_.put(repo, "README.md", "# not fetched");
            hub_.put(repo, "model.safetensors", std::string(size, 'w'), true);
        }
    }

    CommandResult models(std::vector<std::string> words, std::vector<std::string> env = {}) {
        // The fake hub's files are no real model: fetched, never converted.
        if (!words.empty() && words.front() == "pull") {
            words.emplace_back("--hub-files-only");
        }
        words.insert(words.begin(), {"--data", data_.path().string(), "models"});
        env.push_back("HF_ENDPOINT=" + hub_.url());
        return run_server_command(words, "", env);
    }

    FakeHub hub_;
    TempDir data_;
};

TEST_F(ModelCommandsTest, pull_fetches_the_default_model_and_list_shows_it) {
    const auto pulled = models({"pull"}, {"HF_TOKEN=hf_secret_token"});
    ASSERT_EQ(pulled.status, 0) << pulled.err;
    EXPECT_TRUE(contains(pulled.out, "openai/whisper-base: 3 files fetched (250.0 kB downloaded)"))
        << pulled.out;
    // Standard error is no terminal here: a plain line per step.
    EXPECT_TRUE(contains(pulled.err, "downloading model.safetensors (250.0 kB)\n")) << pulled.err;
    EXPECT_TRUE(contains(pulled.err, "verifying model.safetensors\n")) << pulled.err;
    EXPECT_FALSE(contains(pulled.out + pulled.err, "hf_secret_token"));
    for (const auto& r : hub_.requests()) {
        EXPECT_EQ(r.authorization, "Bearer hf_secret_token") << r.path;
    }
    const fs::path folder = data_.path() / "models" / "openai--whisper-base";
    EXPECT_EQ(fs::file_size(folder / "model.safetensors"), 250'000u);
    EXPECT_FALSE(fs::exists(folder / "README.md"));
    // The data folder and what is in it are the operator's alone.
    EXPECT_EQ(fs::status(folder / "model.safetensors").permissions() & fs::perms::others_all,
              fs::perms::none);

    const auto listed = models({"list"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, "Installed in " + (data_.path() / "models").string() +
                              ":\n"
                              "  openai/whisper-base   250.7 kB  GGUF: none  (default)\n"
                              "Available from " +
                              hub_.url() +
                              ":\n"
                              "  openai/whisper-tiny   100.0 kB\n"
                              "  openai/whisper-base   250.0 kB  (default)\n"
                              "  openai/whisper-small  2.5 MB\n");

    const auto offline = models({"list"}, {"HF_HUB_OFFLINE=1"});
    ASSERT_EQ(offline.status, 0) << offline.err;
    EXPECT_TRUE(contains(offline.out,
                         "Known models (HF_HUB_OFFLINE: sizes not asked):\n"
                         "  openai/whisper-tiny   size unknown\n"))
        << offline.out;
}

TEST_F(ModelCommandsTest, offline_pulls_use_what_is_installed_and_name_what_is_missing) {
    ASSERT_EQ(models({"pull", "openai/whisper-tiny"}).status, 0);
    const std::size_t requests = hub_.requests().size();

    const auto installed = models({"pull", "openai/whisper-tiny"}, {"HF_HUB_OFFLINE=1"});
    EXPECT_EQ(installed.status, 0) << installed.err;
    EXPECT_TRUE(contains(installed.out, "installed files used as they are (HF_HUB_OFFLINE)"));

    const auto missing = models({"pull", "openai/whisper-small"}, {"HF_HUB_OFFLINE=yes"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(contains(missing.err,
                         "tavaro-server: openai/whisper-small is not installed in " +
                             (data_.path() / "models").string() +
                             ", and HF_HUB_OFFLINE is set: pull it once with network access\n"))
        << missing.err;
    EXPECT_EQ(hub_.requests().size(), requests);
}

TEST_F(ModelCommandsTest, failures_exit_non_zero_with_the_reason) {
    hub_.misreport("openai/whisper-tiny", "model.safetensors", std::nullopt, std::string(64, 'a'));
    const auto corrupt = models({"pull", "openai/whisper-tiny"});
    EXPECT_EQ(corrupt.status, 1);
    EXPECT_TRUE(contains(corrupt.err, "tavaro-server: model.safetensors: expected SHA-256 " +
                                          std::string(64, 'a') + ", got "))
        << corrupt.err;
    EXPECT_TRUE(contains(models({"list"}).out,
                         "  openai/whisper-tiny   522 B     unfinished: `tavaro-server models pull "
                         "openai/whisper-tiny` resumes it\n"))
        << models({"list"}).out;

    const auto unknown = models({"pull", "openai/whisper-huge"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_TRUE(contains(unknown.err, "openai/whisper-huge: the hub answered 404")) << unknown.err;

    const auto bad_timeout = models({"pull"}, {"HF_HUB_DOWNLOAD_TIMEOUT=soon"});
    EXPECT_EQ(bad_timeout.status, 1);
    EXPECT_TRUE(contains(bad_timeout.err, "HF_HUB_DOWNLOAD_TIMEOUT must be a whole number"))
        << bad_timeout.err;

    const auto quiet = models({"pull", "openai/whisper-base"}, {"HF_HUB_DISABLE_PROGRESS_BARS=1"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");

    const auto weights = models({"pull", "--weights", "q2"});
    EXPECT_EQ(weights.status, 1);
    EXPECT_TRUE(contains(weights.err, "unknown weight type \"q2\" (known: q8_0, f16, q5_0)"));
}

TEST_F(ModelCommandsTest, remove_deletes_a_model_and_refuses_names_outside_the_store) {
    ASSERT_EQ(models({"pull", "openai/whisper-tiny"}).status, 0);
    fs::create_directories(data_.path() / "x");

    for (const char* bad : {"../x", "openai/../../x", "/etc"}) {
        const auto refused = models({"remove", bad});
        EXPECT_EQ(refused.status, 1) << bad;
        EXPECT_TRUE(contains(refused.err, "is no model name")) << refused.err;
    }
    EXPECT_TRUE(fs::exists(data_.path() / "x"));

    const auto removed = models({"remove", "openai/whisper-tiny"});
    EXPECT_EQ(removed.status, 0) << removed.err;
    EXPECT_EQ(removed.out, "removed openai/whisper-tiny\n");
    EXPECT_FALSE(fs::exists(data_.path() / "models" / "openai--whisper-tiny"));

    const auto again = models({"remove", "openai/whisper-tiny"});
    EXPECT_EQ(again.status, 1);
    EXPECT_TRUE(contains(again.err, "openai/whisper-tiny is not in ")) << again.err;
    EXPECT_TRUE(contains(models({"list"}).out, "(none yet"));
}

TEST_F(ModelCommandsTest, malformed_models_commands_show_the_usage) {
    for (const auto& words : std::vector<std::vector<std::string>>{
             {}, {"frob"}, {"pull", "a/b", "c/d"}, {"remove"}, {"list", "all"}}) {
        const auto r = models(words);
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(contains(r.err, "Usage:")) << r.err;
        EXPECT_TRUE(contains(r.err, "models pull [NAME]")) << r.err;
    }
}

}  // namespace
}  // namespace tavaro::test
