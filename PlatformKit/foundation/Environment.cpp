#include "PlatformKit/foundation/Environment.h"

#include <cstdlib>

namespace pellory::platform {

std::optional<std::string> environmentVariable(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value ? std::optional<std::string>(value) : std::nullopt;
}

bool hasEnvironmentVariable(const std::string& name) {
    const auto value = environmentVariable(name);
    return value && !value->empty();
}

void setEnvironmentVariable(const std::string& name, const std::string& value, bool replace) {
    ::setenv(name.c_str(), value.c_str(), replace ? 1 : 0);
}

}  // namespace pellory::platform
