/*
 * Writes one fixed debug-console line for each pill request; it keeps no state and draws nothing.
 */
#include "pipeline/console_pill_port.h"

#include "app/diagnostic_log.h"

namespace tavaro::pipeline {

void ConsolePillPort::set_ready() {
    debug_console("Pill: ready");
}
void ConsolePillPort::flash_error() {
    debug_console("Pill: error flash");
}
void ConsolePillPort::flash_rate_limit() {
    debug_console("Pill: rate-limit notice");
}

}  // namespace tavaro::pipeline
