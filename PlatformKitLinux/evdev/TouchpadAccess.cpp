#include "PlatformKitLinux/evdev/TouchpadAccess.h"

#include <grp.h>
#include <linux/input.h>
#include <sys/stat.h>

#include <climits>
#include <fstream>
#include <sstream>
#include <vector>

namespace pellory::platform::evdev {

namespace {

std::optional<std::string> readSysfsLine(const std::filesystem::path& file) {
    std::ifstream stream(file);
    std::string line;
    if (!stream || !std::getline(stream, line)) return std::nullopt;
    return line;
}

// A sysfs bitmap: words of the kernel's long in hexadecimal, the most significant first.
std::set<int> sysfsBits(const std::filesystem::path& file) {
    std::set<int> bits;
    const auto line = readSysfsLine(file);
    if (!line) return bits;
    std::vector<unsigned long long> words;
    std::istringstream stream(*line);
    std::string word;
    while (stream >> word) {
        try {
            words.push_back(std::stoull(word, nullptr, 16));
        } catch (const std::exception&) {
            return {};
        }
    }
    constexpr int wordBits = static_cast<int>(sizeof(long) * CHAR_BIT);
    for (std::size_t index = 0; index < words.size(); ++index) {
        const auto value = words[words.size() - 1 - index];
        for (int bit = 0; bit < wordBits && bit < 64; ++bit)
            if ((value >> bit) & 1ULL) bits.insert(static_cast<int>(index) * wordBits + bit);
    }
    return bits;
}

}  // namespace

std::optional<DeviceCapabilities> sysfsCapabilities(const std::filesystem::path& classFolder,
                                                    const std::filesystem::path& node) {
    const auto device = classFolder / node.filename() / "device";
    std::error_code error;
    if (!std::filesystem::is_directory(device, error)) return std::nullopt;
    DeviceCapabilities capabilities;
    capabilities.name = readSysfsLine(device / "name").value_or("");
    if (const auto bus = readSysfsLine(device / "id" / "bustype")) {
        try {
            capabilities.busType = std::stoi(*bus, nullptr, 16);
        } catch (const std::exception&) {}
    }
    const auto properties = sysfsBits(device / "properties");
    capabilities.pointerProperty = properties.contains(INPUT_PROP_POINTER);
    capabilities.buttonpadProperty = properties.contains(INPUT_PROP_BUTTONPAD);
    capabilities.absoluteAxes = sysfsBits(device / "capabilities" / "abs");
    capabilities.relativeAxes = sysfsBits(device / "capabilities" / "rel");
    capabilities.keys = sysfsBits(device / "capabilities" / "key");
    return capabilities;
}

bool isTouchpadNode(const std::filesystem::path& classFolder, const std::filesystem::path& node) {
    const auto capabilities = sysfsCapabilities(classFolder, node);
    return capabilities && classify(*capabilities).touchpad;
}

std::optional<NodeOwner> nodeOwner(const std::filesystem::path& node) {
    struct stat status {};
    if (::stat(node.c_str(), &status) != 0) return std::nullopt;
    return NodeOwner{static_cast<unsigned>(status.st_gid), (status.st_mode & S_IRGRP) != 0};
}

std::optional<std::string> systemGroupName(unsigned groupID) {
    std::vector<char> buffer(16384);
    group entry{};
    group* found = nullptr;
    if (::getgrgid_r(static_cast<gid_t>(groupID), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr || found->gr_name == nullptr)
        return std::nullopt;
    return std::string(found->gr_name);
}

std::string unreadableTouchpadReason(const std::optional<NodeOwner>& owner, const GroupNameLookup& groupName) {
    // Joining root's group would hand out far more than the touchpad, and joining a group that may
    // not read it gains nothing.
    if (owner && owner->groupID != 0 && owner->groupMayRead) {
        const auto name = groupName ? groupName(owner->groupID) : std::nullopt;
        const std::string group = name ? *name : std::to_string(owner->groupID);
        const std::string phrase = name ? "the group “" + *name + "”" : "the group with ID " + group;
        return "Pellory cannot read the touchpad: only " + phrase +
               " may, and this session is not in it; run “sudo usermod -aG " + group +
               " $USER”, then log out and log in again.";
    }
    return "Pellory cannot read the touchpad: only root may; add the udev rule SUBSYSTEM==\"input\", "
           "KERNEL==\"event*\", ENV{ID_INPUT_TOUCHPAD}==\"1\", TAG+=\"uaccess\" as "
           "/etc/udev/rules.d/70-pellory-touchpad.rules, then run “sudo udevadm control --reload-rules && sudo "
           "udevadm trigger”.";
}

}  // namespace pellory::platform::evdev
