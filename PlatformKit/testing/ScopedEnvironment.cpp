#include "PlatformKit/testing/ScopedEnvironment.h"

#include <cstdlib>

namespace pellory::platform::testing {

namespace {

void assign(const std::string& name, const std::optional<std::string>& value) {
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
}

}  // namespace

ScopedEnvironment::ScopedEnvironment(const std::map<std::string, std::optional<std::string>>& values) {
    for (const auto& [name, value] : values) set(name, value);
}

ScopedEnvironment::~ScopedEnvironment() {
    for (const auto& [name, value] : previous_) assign(name, value);
}

void ScopedEnvironment::set(const std::string& name, const std::optional<std::string>& value) {
    if (!previous_.contains(name)) {
        const char* current = std::getenv(name.c_str());
        previous_.emplace(name, current ? std::optional<std::string>(current) : std::nullopt);
    }
    assign(name, value);
}

}  // namespace pellory::platform::testing
