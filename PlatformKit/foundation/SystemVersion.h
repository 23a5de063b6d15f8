#pragma once
// The operating system's name and version as people read it, for launch lines and reports.
#include <filesystem>
#include <string>

namespace pellory::platform {

// PRETTY_NAME of <root>/etc/os-release (else <root>/usr/lib/os-release); without one, the
// kernel's name and release ("Linux 6.1.0").
std::string operatingSystemVersion(const std::filesystem::path& root = "/");

}  // namespace pellory::platform
