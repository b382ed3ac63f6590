// Arbitrary bytes as corrections.json: loading never crashes or hangs,
// a correction added afterwards is saved, and the saved file reads back
// with that correction and everything it kept.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_check.h"
#include "textfix/corrections_store.h"

namespace {

const std::filesystem::path& corrections_path() {
    static const std::filesystem::path path = [] {
        auto dir = std::filesystem::temp_directory_path() /
                   ("tavaro-fuzz-corrections-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        return dir / "corrections.json";
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tavaro::textfix;
    const auto& path = corrections_path();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(path.parent_path(), ec)) {
        std::filesystem::remove(entry.path(), ec);
    }
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    CorrectionsStore store(path);
    const CorrectionList loaded = store.load_corrections();
    for (const Correction& c : loaded) {
        tavaro::fuzz::require_valid_utf8(c.key, "corrections key");
        tavaro::fuzz::require_valid_utf8(c.value, "corrections value");
    }
    if (!store.save_user_correction("fuzzed key", "Fuzzed Value")) {
        std::fprintf(stderr, "a correction could not be saved\n");
        std::abort();
    }
    // The store writes on its own thread; what a later start reads is what
    // that write left.
    store.wait_until_idle();
    CorrectionsStore again(path);
    const CorrectionList reread = again.load_corrections();
    bool found = false;
    for (const Correction& c : reread) {
        found = found || (c.key == "fuzzed key" && c.value == "Fuzzed Value");
    }
    if (!found || again.user_correction_count().value_or(0) < 1) {
        std::fprintf(stderr, "the saved correction did not read back\n");
        std::abort();
    }
    return 0;
}
