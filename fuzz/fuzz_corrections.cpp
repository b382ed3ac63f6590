// The built-in table on random text, and random user corrections with the
// fast algorithm checked against the direct one. (Building the merged table
// for every input would spend the run on table building.)
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_check.h"
#include "textfix/corrections_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tavaro::textfix;
    FuzzedDataProvider fdp(data, size);
    CorrectionList user;
    const int rows = fdp.ConsumeIntegralInRange(0, 6);
    for (int i = 0; i < rows; ++i) {
        std::string key = to_valid_utf8(fdp.ConsumeRandomLengthString(12));
        std::string value = to_valid_utf8(fdp.ConsumeRandomLengthString(12));
        user.push_back({std::move(key), std::move(value)});
    }
    const std::string text = fdp.ConsumeRemainingBytesAsString();
    const std::string valid = to_valid_utf8(text);

    tavaro::fuzz::require_valid_utf8(default_correction_table()->apply(valid), "apply_corrections");

    const CorrectionTable own(user);
    const std::string fast = own.apply(valid);
    if (fast != own.apply_reference(valid)) {
        std::fprintf(stderr, "fast and direct corrections differ\n");
        std::abort();
    }
    tavaro::fuzz::require_valid_utf8(fast, "apply_corrections");
    return 0;
}
