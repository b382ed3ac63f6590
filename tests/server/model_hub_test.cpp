// The real model hub, reached as this machine's HF_* variables say (the
// package cache here): what the store reads of it has the form it expects.
// Only the listing and one small file: no model weights in a test run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "server/hub_download.h"
#include "support/temp_dir.h"

namespace tavaro::test {
namespace {

TEST(RealHubTest, whisper_tiny_lists_its_weights_with_size_and_sha256) {
    const server::HubClient hub(server::HubSettings::from_environment());
    if (hub.settings().offline) {
        GTEST_SKIP() << "HF_HUB_OFFLINE is set";
    }
    const auto files = hub.list_files("openai/whisper-tiny");
    auto find = [&](const std::string& path) {
        return std::find_if(files.begin(), files.end(),
                            [&](const server::HubFile& f) { return f.path == path; });
    };
    const auto weights = find("model.safetensors");
    ASSERT_NE(weights, files.end());
    EXPECT_GT(weights->size, 100'000'000u);
    EXPECT_EQ(weights->sha256.size(), 64u);
    EXPECT_TRUE(std::all_of(weights->sha256.begin(), weights->sha256.end(),
                            [](unsigned char c) { return std::isxdigit(c) != 0; }));
    for (const char* small : {"config.json", "vocab.json", "preprocessor_config.json"}) {
        const auto f = find(small);
        ASSERT_NE(f, files.end()) << small;
        EXPECT_TRUE(f->sha256.empty()) << small;  // kept in git, not in large-file storage
        EXPECT_EQ(f->oid.size(), 40u) << small;
    }

    TempDir dir;
    server::DownloadProgress progress;
    const auto config = find("config.json");
    hub.download("openai/whisper-tiny", *config, dir / "config.json", progress);
    EXPECT_EQ(std::filesystem::file_size(dir / "config.json"), config->size);
    EXPECT_NE(read_file(dir / "config.json").find("\"model_type\": \"whisper\""),
              std::string::npos);
}

}  // namespace
}  // namespace tavaro::test
