#pragma once
// The process's environment variables, read and set in one place.
#include <optional>
#include <string>

namespace pellory::platform {

// Nothing when unset; an empty text when set to nothing.
std::optional<std::string> environmentVariable(const std::string& name);
// Set and not empty.
bool hasEnvironmentVariable(const std::string& name);
// Leaves a variable that is already set alone unless `replace`.
void setEnvironmentVariable(const std::string& name, const std::string& value, bool replace = true);

}  // namespace pellory::platform
