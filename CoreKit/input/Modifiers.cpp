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

struct SymbolEntry {
    Modifiers member;
    std::string_view symbol;
};

constexpr std::array<SymbolEntry, 4> symbolOrder{{
    {Modifiers::control, "⌃"},
    {Modifiers::option, "⌥"},
    {Modifiers::shift, "⇧"},
    {Modifiers::command, "⌘"},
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

std::string Modifiers::symbolString() const {
    std::string text;
    for (const auto& entry : symbolOrder)
        if (contains(entry.member)) text += entry.symbol;
    return text;
}

}  // namespace pellory
