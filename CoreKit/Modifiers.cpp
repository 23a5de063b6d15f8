#include "CoreKit/Modifiers.h"

#include <array>
#include <string_view>

namespace pellory {

namespace {

// The platform's keyboard-event flag of each member.
constexpr std::uint64_t commandFlag = 0x100000;
constexpr std::uint64_t shiftFlag = 0x20000;
constexpr std::uint64_t alternateFlag = 0x80000;
constexpr std::uint64_t controlFlag = 0x40000;
constexpr std::uint64_t secondaryFnFlag = 0x800000;

struct FlagEntry {
    Modifiers member;
    std::uint64_t flag;
};

constexpr std::array<FlagEntry, 5> flagTable{{
    {Modifiers::command, commandFlag},
    {Modifiers::shift, shiftFlag},
    {Modifiers::option, alternateFlag},
    {Modifiers::control, controlFlag},
    {Modifiers::function, secondaryFnFlag},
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
