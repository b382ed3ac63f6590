/*
 * Passes arbitrary bytes to has_foreign_script and opens_with_preamble; the volatile sink keeps
 * both calls from being optimised away.
 */
#include <cstddef>
#include <cstdint>
#include <string>

#include "textfix/foreign_script.h"
#include "textfix/sentences.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string in(reinterpret_cast<const char*>(data), size);
    volatile bool sink = tavaro::textfix::has_foreign_script(in);
    sink = tavaro::textfix::opens_with_preamble(in);
    (void)sink;
    return 0;
}
