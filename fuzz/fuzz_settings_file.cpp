// Arbitrary bytes as settings.json: loading never crashes or hangs, a save
// of what was loaded succeeds, and loading that save gives the same map.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/settings_store.h"
#include "platform/fake/fake_platform.h"

namespace {

// Built on the first call and reused for every later input. The process id in the directory name
// keeps fuzzers running side by side out of each other's files.
const std::filesystem::path& settings_path() {
    static const std::filesystem::path path = [] {
        auto dir = std::filesystem::temp_directory_path() /
                   ("tavaro-fuzz-settings-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        return dir / "settings.json";
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto& path = settings_path();
    std::error_code ec;
    // Leftovers of the previous input go first, so that each run depends on its own bytes alone.
    for (const auto& entry : std::filesystem::directory_iterator(path.parent_path(), ec)) {
        std::filesystem::remove(entry.path(), ec);
    }
    {
        // The inner block closes the stream, which flushes the bytes to disk before the store
        // opens the file.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    tavaro::platform::FakeTokenProtector tokens;
    tavaro::SettingsStore store(path, tokens);
    store.load_settings();
    const auto loaded = store.snapshot();
    store.save_settings();

    tavaro::SettingsStore again(path, tokens);
    again.load_settings();
    // The comparison is with what the first store made of the bytes, not with the bytes
    // themselves, so malformed input still has to survive the round trip.
    if (again.snapshot() != loaded) {
        std::fprintf(stderr, "settings.json did not read back as it was saved\n");
        std::abort();
    }
    return 0;
}
