#include "platform/environment.h"

#include <cstdlib>

namespace tavaro::platform {

// The bytes as the session gave them, which is UTF-8 on any current system.
std::optional<std::string> environment_variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

}  // namespace tavaro::platform
