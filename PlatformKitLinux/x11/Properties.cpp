#include "PlatformKitLinux/x11/Properties.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace pellory::platform::x11 {
namespace {

// Four CARDINALs as a box; nothing when one is beyond a screen, so that sums stay in range.
std::optional<Box> boxOf(std::span<const std::uint32_t> values) {
    if (std::ranges::any_of(values, [](std::uint32_t value) { return value > largestCoordinate; })) return std::nullopt;
    return Box{static_cast<int>(values[0]), static_cast<int>(values[1]), static_cast<int>(values[2]),
               static_cast<int>(values[3])};
}

}  // namespace

std::vector<std::uint32_t> cardinalsOf(std::uint8_t format, std::string_view bytes) {
    std::vector<std::uint32_t> values;
    if (format != 32) return values;
    values.resize(bytes.size() / 4);
    if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * 4);
    return values;
}

WindowClassHint windowClassOf(std::string_view bytes) {
    WindowClassHint found;
    const auto end = bytes.find('\0');
    found.instance = std::string(bytes.substr(0, end));
    if (end != std::string_view::npos) {
        const auto rest = bytes.substr(end + 1);
        found.className = std::string(rest.substr(0, rest.find('\0')));
    }
    return found;
}

WindowState windowStateOf(std::span<const std::uint32_t> atoms, const StateAtoms& names) {
    const auto has = [&](std::uint32_t atom) { return atom != 0 && std::ranges::find(atoms, atom) != atoms.end(); };
    return WindowState{has(names.hidden), has(names.maximizedVertically), has(names.maximizedHorizontally),
                       has(names.fullscreen)};
}

std::optional<ProcessID> processOf(std::span<const std::uint32_t> values) {
    if (values.empty() || values.front() == 0 ||
        values.front() > static_cast<std::uint32_t>(std::numeric_limits<ProcessID>::max()))
        return std::nullopt;
    return static_cast<ProcessID>(values.front());
}

FrameExtents frameExtentsOf(std::span<const std::uint32_t> values) {
    if (values.size() < 4) return {};
    const auto box = boxOf(values.first(4));
    if (!box) return {};
    return FrameExtents{box->x, box->y, box->width, box->height};
}

std::optional<Box> workAreaOf(std::span<const std::uint32_t> values, std::size_t desktop) {
    if (desktop >= values.size() / 4) return std::nullopt;
    return boxOf(values.subspan(4 * desktop, 4));
}

std::vector<Box> workAreasPerMonitorOf(std::span<const std::uint32_t> values) {
    std::vector<Box> boxes;
    for (std::size_t i = 0; i + 4 <= values.size(); i += 4)
        if (auto box = boxOf(values.subspan(i, 4))) boxes.push_back(*box);
    return boxes;
}

}  // namespace pellory::platform::x11
