#pragma once

#include <functional>
#include <string>

namespace tavaro::pipeline {

// Reports one telemetry event and returns at once; never throws.
using TelemetrySender = std::function<void(const std::string& event, const std::string& details)>;

}  // namespace tavaro::pipeline
