#pragma once
// The names the monitor shows for a process: its last path component, the application folder
// that encloses an executable, the name shown, and whether a path is one of the system's own.
// Pure text functions; reading a live process's names is the socket table's.
#include <optional>
#include <string>
#include <string_view>

namespace pellory::net::ProcessIdentity {

// "ssh" for /usr/bin/ssh, "/" for "/", none for "".
std::optional<std::string> lastComponent(std::string_view path);
// The outermost "<Name>.app" folder of the path, without ".app"; none when there is none or its
// name is only ".app".
std::optional<std::string> owningApp(std::string_view executablePath);
// owningApp, else the process name, else "Unknown".
std::string displayName(std::string_view executablePath, std::string_view processName);

}  // namespace pellory::net::ProcessIdentity
