#pragma once
// The user's home folder, as the commands that take paths from bindings and from the file
// manager's preferences see it.
#include <string>
#include <string_view>

#include "PlatformKit/net/URL.h"

namespace pellory::HomeFolder {

std::string path();
platform::URL url();

// "~" and a leading "~/" become the home folder; every other path is returned as it is.
std::string expandingTilde(std::string_view path, std::string_view home);

}  // namespace pellory::HomeFolder
