#pragma once
// The process's environment variables, read and set in one place.
#include <functional>
#include <optional>
#include <string>

namespace pellory::platform {

// Nothing when unset; an empty text when set to nothing.
std::optional<std::string> environmentVariable(const std::string& name);
// Set and not empty.
bool hasEnvironmentVariable(const std::string& name);
// Leaves a variable that is already set alone unless `replace`. Only before the process's first
// thread starts: other threads' getenv takes no lock, and setenv may free the table they read.
void setEnvironmentVariable(const std::string& name, const std::string& value, bool replace = true);

// A reader of the session's variables: the process's own, or a test's table.
using SessionEnvironment = std::function<std::optional<std::string>(const std::string& name)>;

}  // namespace pellory::platform
