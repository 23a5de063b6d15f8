#pragma once
// A touchpad that is there but that this session may not read. The node itself tells nothing to a
// process that cannot open it, but sysfs, which anyone may read, names its capabilities; the node's
// owner and mode say which fix applies.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "PlatformKitLinux/evdev/EvdevDevices.h"

namespace pellory::platform::evdev {

// What sysfs (`classFolder` stands for /sys/class/input) says of the event node `node`: its name,
// bus, properties and axes, without opening it. Nothing when sysfs has no such device.
std::optional<DeviceCapabilities> sysfsCapabilities(const std::filesystem::path& classFolder,
                                                    const std::filesystem::path& node);

// Whether sysfs calls `node` a touchpad.
bool isTouchpadNode(const std::filesystem::path& classFolder, const std::filesystem::path& node);

// Who may read a node besides root.
struct NodeOwner {
    unsigned groupID = 0;
    bool groupMayRead = false;
    friend bool operator==(const NodeOwner&, const NodeOwner&) = default;
};
std::optional<NodeOwner> nodeOwner(const std::filesystem::path& node);

using GroupNameLookup = std::function<std::optional<std::string>(unsigned groupID)>;
// The group database's name for the ID.
std::optional<std::string> systemGroupName(unsigned groupID);

// One complete sentence: the touchpad cannot be read, why, and the one-line fix. A group other than
// root's that may read the node is the fix; else (root's group, or no group may read) a udev rule
// that lets the user at the seat read touchpads, and nothing else.
std::string unreadableTouchpadReason(const std::optional<NodeOwner>& owner, const GroupNameLookup& groupName);

}  // namespace pellory::platform::evdev
