#include "ActionKit/SnapZone.h"

namespace pellory {

namespace {

struct Entry {
    std::string_view name;
    WindowCommand command;
};

constexpr std::array<Entry, 8> table{{
    {"leftHalf", WindowCommand::leftHalf},
    {"rightHalf", WindowCommand::rightHalf},
    {"maximize", WindowCommand::maximize},
    {"bottomHalf", WindowCommand::bottomHalf},
    {"topLeft", WindowCommand::topLeftQuarter},
    {"topRight", WindowCommand::topRightQuarter},
    {"bottomLeft", WindowCommand::bottomLeftQuarter},
    {"bottomRight", WindowCommand::bottomRightQuarter},
}};

}  // namespace

std::string_view name(SnapZone zone) { return table[static_cast<std::size_t>(zone)].name; }

std::optional<SnapZone> snapZoneNamed(std::string_view text) {
    for (auto zone : allSnapZones)
        if (name(zone) == text) return zone;
    return std::nullopt;
}

WindowCommand windowCommand(SnapZone zone) { return table[static_cast<std::size_t>(zone)].command; }

std::string_view displayName(SnapZone zone) { return displayName(windowCommand(zone)); }

}  // namespace pellory
