#pragma once
// The modifier keys of a shortcut, as an option set over one signed 64-bit raw value. Bits other
// than the five members are kept as they are but have no event flag and no name.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>

namespace pellory {

struct Modifiers {
    std::int64_t rawValue = 0;

    constexpr Modifiers() = default;
    constexpr explicit Modifiers(std::int64_t raw) : rawValue(raw) {}
    // The union of the listed members.
    constexpr Modifiers(std::initializer_list<Modifiers> members) {
        for (auto member : members) rawValue |= member.rawValue;
    }

    static const Modifiers command;
    static const Modifiers shift;
    static const Modifiers option;
    static const Modifiers control;
    static const Modifiers function;

    // The members whose event flag is set; every other flag bit is ignored.
    static Modifiers fromEventFlags(std::uint64_t cgFlags);
    // The event flags of the members present.
    std::uint64_t cgFlags() const;

    // "Ctrl+Alt+Shift+Super" order whatever the bit order, "" for none; `function` has no name.
    std::string displayString() const;
    // At least one of command, option, control or function: shift alone would steal typing.
    constexpr bool isSafeForGlobalHotkey() const { return (rawValue & 29) != 0; }

    constexpr bool isEmpty() const { return rawValue == 0; }
    constexpr bool contains(Modifiers other) const { return (rawValue & other.rawValue) == other.rawValue; }
    constexpr Modifiers unionWith(Modifiers other) const { return Modifiers(rawValue | other.rawValue); }
    constexpr Modifiers intersection(Modifiers other) const { return Modifiers(rawValue & other.rawValue); }
    constexpr Modifiers symmetricDifference(Modifiers other) const { return Modifiers(rawValue ^ other.rawValue); }
    constexpr Modifiers subtracting(Modifiers other) const { return Modifiers(rawValue & ~other.rawValue); }
    constexpr bool isSubset(Modifiers of) const { return (rawValue & ~of.rawValue) == 0; }
    constexpr bool isSuperset(Modifiers of) const { return of.isSubset(*this); }
    constexpr bool isDisjoint(Modifiers with) const { return (rawValue & with.rawValue) == 0; }

    // True when `member` was not already wholly present.
    constexpr bool insert(Modifiers member) {
        const bool added = !contains(member);
        rawValue |= member.rawValue;
        return added;
    }
    // The part of `member` that was present, if any.
    constexpr std::optional<Modifiers> remove(Modifiers member) {
        const Modifiers present = intersection(member);
        rawValue &= ~member.rawValue;
        if (present.isEmpty()) return std::nullopt;
        return present;
    }
    // Inserts `member`; gives the part of it that was already present, if any.
    constexpr std::optional<Modifiers> update(Modifiers member) {
        const Modifiers present = intersection(member);
        rawValue |= member.rawValue;
        if (present.isEmpty()) return std::nullopt;
        return present;
    }

    constexpr Modifiers operator|(Modifiers other) const { return unionWith(other); }
    constexpr Modifiers operator&(Modifiers other) const { return intersection(other); }
    constexpr Modifiers operator^(Modifiers other) const { return symmetricDifference(other); }
    constexpr Modifiers& operator|=(Modifiers other) {
        rawValue |= other.rawValue;
        return *this;
    }
    constexpr Modifiers& operator&=(Modifiers other) {
        rawValue &= other.rawValue;
        return *this;
    }
    constexpr Modifiers& operator^=(Modifiers other) {
        rawValue ^= other.rawValue;
        return *this;
    }

    friend constexpr bool operator==(Modifiers, Modifiers) = default;
};

inline constexpr Modifiers Modifiers::command(1);
inline constexpr Modifiers Modifiers::shift(2);
inline constexpr Modifiers Modifiers::option(4);
inline constexpr Modifiers Modifiers::control(8);
inline constexpr Modifiers Modifiers::function(16);

}  // namespace pellory

template <>
struct std::hash<pellory::Modifiers> {
    std::size_t operator()(pellory::Modifiers modifiers) const noexcept {
        return std::hash<std::int64_t>{}(modifiers.rawValue);
    }
};
