#pragma once
// When a process started, in whole seconds since the Unix epoch. Every identity check that
// pairs a pid with its start time (quitting a program, stopping a server) uses this one
// computation, so a value recorded by one part always matches a fresh reading by another.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace pellory::platform {

// The "btime" line of <root>/proc/stat: the boot time in seconds since the epoch.
std::optional<std::int64_t> bootTime(const std::filesystem::path& root = "/");

// Field 22 (starttime, in clock ticks after boot) of a /proc/<pid>/stat line. The command name
// in parentheses may hold spaces and parentheses itself, so fields are counted after the last ')'.
std::optional<std::uint64_t> startTicksFromStatLine(std::string_view statLine);

// bootTime + starttime / clock ticks per second, rounded down; nothing when the process is
// gone or its files cannot be read.
std::optional<std::int64_t> processStartTime(pid_t pid, const std::filesystem::path& root = "/");

}  // namespace pellory::platform
