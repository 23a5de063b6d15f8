#pragma once
// What the file system records about an item beyond its contents: who owns it and when it was
// made. Neither follows a final symbolic link.
#include "PlatformKit/dispatch/Clock.h"

#include <filesystem>
#include <optional>
#include <string>

namespace pellory::platform::files {

// "owner:group" by account names; the owner alone when the group has no name; nothing when the
// item cannot be examined or its owner has no name.
std::optional<std::string> ownerNames(const std::filesystem::path& path);
// A regular file (links followed) that this process may execute.
bool isExecutableFile(const std::filesystem::path& path);
// The birth time, where the file system keeps one.
std::optional<WallTime> creationTime(const std::filesystem::path& path);

}  // namespace pellory::platform::files
