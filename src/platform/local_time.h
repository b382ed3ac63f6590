#pragma once

#include <ctime>
#include <optional>

namespace tavaro::platform {

// The broken-down local time of `t`, or nothing when the C library cannot
// convert it. Thread-safe, unlike std::localtime.
inline std::optional<std::tm> local_time(std::time_t t) {
    std::tm tm{};
#ifdef _WIN32
    if (localtime_s(&tm, &t) != 0) {
        return std::nullopt;
    }
#else
    if (localtime_r(&t, &tm) == nullptr) {
        return std::nullopt;
    }
#endif
    return tm;
}

}  // namespace tavaro::platform
