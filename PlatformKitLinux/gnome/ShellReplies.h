#pragma once
// The program's reading of what GNOME Shell's Pellory extension answers. sd-bus checks each
// field's type; these also keep what is taken within what screens, windows and a clipboard can
// be, so a shell that answers out of reach is "a form Pellory does not know", never a value.
// Each returns sd-bus's result: negative when the answer cannot be taken.
#include <systemd/sd-bus.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "PlatformKitLinux/gnome/ShellExtension.h"

namespace pellory::platform::gnome {

// How far a coordinate or a size the shell names may reach, and how many windows, monitors and
// clipboard types an answer may list.
inline constexpr int coordinateReach = 1 << 20;
inline constexpr std::size_t windowsLimit = 1 << 16;
inline constexpr std::size_t monitorsLimit = 64;
inline constexpr std::size_t stringsLimit = 1024;
inline constexpr std::size_t stringLimit = 4096;

int readRect(sd_bus_message* message, ShellRect& rect);
int readStrings(sd_bus_message* message, std::vector<std::string>& into);
// Bytes as sent; the caller holds them to its own limit.
int readBytes(sd_bus_message* message, std::string& into);
int readFocusedWindow(sd_bus_message* message, FocusedWindow& focused);
int readWindows(sd_bus_message* message, std::vector<ShellWindow>& all);
int readApplicationWindows(sd_bus_message* message, std::vector<ShellWindow>& all);
int readMonitors(sd_bus_message* message, std::vector<Monitor>& all);
int readPrimary(sd_bus_message* message, PrimaryText& read);

}  // namespace pellory::platform::gnome
