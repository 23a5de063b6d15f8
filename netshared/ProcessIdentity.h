#pragma once
// The names the monitor shows for a process when the desktop has none for its program (no desktop
// entry runs it): its last path component and the name shown. A process's own name (its first argument or the
// kernel's short name) is whatever it chose to call itself; only its program's path, which is
// always absolute, says what it runs, so a process known by no path is shown as one that called
// itself that name, never as the program of that name. Pure text functions; reading a live
// process's names is the socket table's.
#include <optional>
#include <string>
#include <string_view>

namespace pellory::net::ProcessIdentity {

// "ssh" for /usr/bin/ssh, "/" for "/", none for "".
std::optional<std::string> lastComponent(std::string_view path);
// Whether `executablePath` names a program file (an absolute path); the monitor's stand-in key for
// a process known by no path does not.
bool namesProgramFile(std::string_view executablePath);
// "A process that called itself “firefox”", or "Unknown" for a process without a name.
std::string claimedName(std::string_view processName);
// For a program file: the process name, else "Unknown". Else claimedName.
std::string displayName(std::string_view executablePath, std::string_view processName);

}  // namespace pellory::net::ProcessIdentity
