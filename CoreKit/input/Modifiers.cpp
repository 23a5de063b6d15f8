#include "CoreKit/input/Modifiers.h"

#include <array>
#include <string_view>

#include "PlatformKit/events/Event.h"

namespace pellory {

namespace {

struct FlagEntry {
    Modifiers member;
    std::uint64_t flag;
};

constexpr std::array<FlagEntry, 5> flagTable{{
    {Modifiers::command, platform::ModifierFlags::command},
    {Modifiers::shift, platform::ModifierFlags::shift},
    {Modifiers::option, platform::ModifierFlags::option},
    {Modifiers::control, platform::ModifierFlags::control},
    {Modifiers::function, platform::ModifierFlags::function},
}};

struct NameEntry {
    Modifiers member;
    std::string_view name;
};

// The names and order Linux desktops show.
constexpr std::array<NameEntry, 4> nameOrder{{
    {Modifiers::control, "Ctrl"},
    {Modifiers::option, "Alt"},
    {Modifiers::shift, "Shift"},
    {Modifiers::command, "Super"},
}};

}  // namespace

Modifiers Modifiers::fromEventFlags(std::uint64_t cgFlags) {
    Modifiers result;
    for (const auto& entry : flagTable)
        if (cgFlags & entry.flag) result.rawValue |= entry.member.rawValue;
    return result;
}

std::uint64_t Modifiers::cgFlags() const {
    std::uint64_t flags = 0;
    for (const auto& entry : flagTable)
        if (contains(entry.member)) flags |= entry.flag;
    return flags;
}

std::string Modifiers::displayString() const {
    std::string text;
    for (const auto& entry : nameOrder)
        if (contains(entry.member)) {
            if (!text.empty()) text += '+';
            text += entry.name;
        }
    return text;
}

}  // namespace pellory
