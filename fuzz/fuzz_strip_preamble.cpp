/*
 * Hands arbitrary bytes to strip_preamble and aborts when what comes back is invalid UTF-8.
 */
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "textfix/sentences.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string in(reinterpret_cast<const char*>(data), size);
    tavaro::fuzz::require_valid_utf8(tavaro::textfix::strip_preamble(in), "strip_preamble");
    return 0;
}
