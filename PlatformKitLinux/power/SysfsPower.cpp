#include "PlatformKitLinux/power/SysfsPower.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>

namespace pellory::platform::sysfs {

namespace {

namespace fs = std::filesystem;

// The file's first line without surrounding white space; nothing when it cannot be read.
std::optional<std::string> readLine(const fs::path& path) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    const auto first = line.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return std::string();
    const auto last = line.find_last_not_of(" \t\r\n");
    return line.substr(first, last - first + 1);
}

// The entries of `folder` whose names start with `prefix`, ordered by the number after it (so
// input10 comes after input9), then by name.
std::vector<fs::path> numberedEntries(const fs::path& folder, const std::string& prefix) {
    std::vector<std::pair<long, fs::path>> found;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(prefix)) continue;
        long number = 0;
        const auto* begin = name.data() + prefix.size();
        std::from_chars(begin, name.data() + name.size(), number);
        found.emplace_back(number, it->path());
    }
    std::sort(found.begin(), found.end());
    std::vector<fs::path> paths;
    for (auto& entry : found) paths.push_back(std::move(entry.second));
    return paths;
}

// A sysfs bitmap: hexadecimal words separated by spaces, the most significant first.
bool hasBit(const std::string& bitmap, unsigned bit) {
    std::vector<std::string> words;
    std::istringstream in(bitmap);
    for (std::string word; in >> word;) words.push_back(word);
    const std::size_t index = bit / 64;
    if (index >= words.size()) return false;
    const std::string& word = words[words.size() - 1 - index];
    std::uint64_t value = 0;
    if (std::from_chars(word.data(), word.data() + word.size(), value, 16).ec != std::errc()) return false;
    return (value >> (bit % 64)) & 1u;
}

constexpr unsigned evKey = 1, evRel = 2, evRep = 20, relX = 0, relY = 1, swLid = 0;

}  // namespace

bool isOnPowerAdapter(const fs::path& root) {
    bool hasAdapter = false;
    bool discharging = false;
    for (const auto& supply : numberedEntries(root / "class" / "power_supply", "")) {
        const auto type = readLine(supply / "type");
        if (type == "Mains" || type == "USB") {
            hasAdapter = true;
            if (readLine(supply / "online") == "1") return true;
        } else if (type == "Battery" && readLine(supply / "status") == "Discharging") {
            discharging = true;
        }
    }
    return !hasAdapter && !discharging;
}

bool hasPowerSupply(const fs::path& root) {
    for (const auto& supply : numberedEntries(root / "class" / "power_supply", "")) {
        const auto type = readLine(supply / "type");
        if (type == "Mains" || type == "USB" || type == "Battery") return true;
    }
    return false;
}

int externalDisplays(const fs::path& root) {
    int count = 0;
    for (const auto& connector : numberedEntries(root / "class" / "drm", "card")) {
        // "card0-eDP-1": the card, the connector's kind, its number.
        const std::string name = connector.filename().string();
        const auto dash = name.find('-');
        const auto lastDash = name.rfind('-');
        if (dash == std::string::npos || lastDash == dash) continue;
        const std::string kind = name.substr(dash + 1, lastDash - dash - 1);
        if (kind == "eDP" || kind == "LVDS" || kind == "DSI") continue;
        if (readLine(connector / "status") == "connected") ++count;
    }
    return count;
}

std::vector<std::string> externalInputDevices(const fs::path& root) {
    std::vector<std::string> names;
    for (const auto& device : numberedEntries(root / "class" / "input", "input")) {
        const auto bus = readLine(device / "id" / "bustype");
        if (bus != "0003" && bus != "0005") continue;  // USB, Bluetooth
        const std::string events = readLine(device / "capabilities" / "ev").value_or("");
        const bool keyboard = hasBit(events, evKey) && hasBit(events, evRep);
        const std::string relative = readLine(device / "capabilities" / "rel").value_or("");
        const bool mouse = hasBit(events, evRel) && hasBit(relative, relX) && hasBit(relative, relY);
        if (!keyboard && !mouse) continue;
        std::string name = readLine(device / "name").value_or("");
        if (name.empty()) name = "an external device";
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
    }
    return names;
}

bool hasLidSwitch(const fs::path& root) {
    for (const auto& device : numberedEntries(root / "class" / "input", "input"))
        if (hasBit(readLine(device / "capabilities" / "sw").value_or(""), swLid)) return true;
    return false;
}

}  // namespace pellory::platform::sysfs
