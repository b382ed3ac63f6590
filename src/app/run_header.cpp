/*
 * Builds the log line that opens a run by appending its parts to one string, with fixed words
 * standing in for a missing date or microphone.
 */
#include "app/run_header.h"

#include "platform/local_time.h"

namespace tavaro {

std::string run_header_line(std::string_view version, std::time_t started, std::string_view server,
                            std::string_view microphone) {
    // Stays as it is when local_time gives no result.
    char date[32] = "unknown date";
    if (const auto tm = platform::local_time(started)) {
        std::strftime(date, sizeof date, "%Y-%m-%d", &*tm);
    }
    std::string line = "Tavaro ";
    line += version;
    line += " started ";
    line += date;
    line += ", server ";
    line += server;
    line += ", microphone ";
    line += microphone.empty() ? std::string_view("none") : microphone;
    return line;
}

}  // namespace tavaro
