/*
 * Runs post_process on arbitrary bytes, valid UTF-8 or not, and aborts if the result is invalid
 * UTF-8.
 */
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "textfix/fillers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string in(reinterpret_cast<const char*>(data), size);
    tavaro::fuzz::require_valid_utf8(tavaro::textfix::post_process(in), "post_process");
    return 0;
}
