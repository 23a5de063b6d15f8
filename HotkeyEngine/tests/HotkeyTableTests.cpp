#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "HotkeyEngine/HotkeyTable.h"
#include "HotkeyEngine/ModifiersFromNSFlags.h"
#include "PlatformKit/events/Event.h"

using namespace pellory;
using namespace pellory::platform;

namespace {

Mapping tableShortcut(std::string name, std::uint16_t code, Modifiers modifiers, bool enabled = true) {
    return Mapping{UUID::random(),
                   std::move(name),
                   Trigger(HotkeySpec{code, modifiers}),
                   ActionSpec::window(WindowCommand::maximize),
                   enabled,
                   std::nullopt};
}

std::vector<std::string> names(const std::vector<Mapping>& mappings) {
    std::vector<std::string> result;
    for (const auto& mapping : mappings) result.push_back(mapping.name);
    return result;
}

TEST(HotkeyTable, KeepsTheFirstEnabledBindingOfEachCombinationAndListsTheRestInOrder) {
    const Modifiers command = Modifiers::command;
    const HotkeyTable table({
        tableShortcut("off", 1, command, false),
        tableShortcut("a", 1, command),
        tableShortcut("b", 2, command),
        tableShortcut("a again", 1, command),
        tableShortcut("b with shift", 2, Modifiers{Modifiers::command, Modifiers::shift}),
        tableShortcut("b again", 2, command),
    });

    EXPECT_EQ(table.count(), 3u);
    EXPECT_FALSE(table.isEmpty());
    EXPECT_EQ(names(table.shadowed()), (std::vector<std::string>{"a again", "b again"}));
    ASSERT_NE(table.match(1, command), nullptr);
    EXPECT_EQ(table.match(1, command)->name, "a");
    EXPECT_EQ(table.match(2, Modifiers{Modifiers::command, Modifiers::shift})->name, "b with shift");
    EXPECT_EQ(table.match(3, command), nullptr);
    EXPECT_EQ(table.match(1, Modifiers()), nullptr);
}

TEST(HotkeyTable, MatchesEventFlagsIgnoringFlagsThatAreNoModifiers) {
    const HotkeyTable table({tableShortcut("k", 40, Modifiers{Modifiers::control, Modifiers::function})});
    EXPECT_NE(table.match(40, ModifierFlags::control | ModifierFlags::function), nullptr);
    EXPECT_NE(table.match(40, ModifierFlags::control | ModifierFlags::function | ModifierFlags::capsLock), nullptr);
    EXPECT_EQ(table.match(40, ModifierFlags::control), nullptr);
    EXPECT_EQ(table.match(40, std::uint64_t{0}), nullptr);
}

TEST(HotkeyTable, AnEmptyListMakesAnEmptyTable) {
    const HotkeyTable table(std::vector<Mapping>{});
    EXPECT_TRUE(table.isEmpty());
    EXPECT_EQ(table.count(), 0u);
    EXPECT_EQ(table.match(0, Modifiers()), nullptr);
    EXPECT_EQ(table, HotkeyTable());
    EXPECT_EQ(HotkeyTable({tableShortcut("off", 1, Modifiers::command, false)}), HotkeyTable());
}

TEST(HotkeyTable, TablesAreEqualWhenEntriesAndShadowedListsAre) {
    const auto a = tableShortcut("a", 1, Modifiers::command);
    const auto b = tableShortcut("b", 1, Modifiers::command);
    const auto c = tableShortcut("c", 2, Modifiers::command);
    EXPECT_EQ(HotkeyTable({a, c}), HotkeyTable({c, a}));  // no shadowing: order does not matter
    EXPECT_NE(HotkeyTable({a, b}), HotkeyTable({b, a}));
    EXPECT_NE(HotkeyTable({a, b}), HotkeyTable({a}));
}

TEST(ModifiersFromNSFlags, ReadsTheFiveModifierFlagsAndIgnoresTheRest) {
    const struct {
        std::uint64_t flags;
        Modifiers modifiers;
    } cases[] = {
        {0x100000, Modifiers::command},
        {0x20000, Modifiers::shift},
        {0x80000, Modifiers::option},
        {0x40000, Modifiers::control},
        {0x800000, Modifiers::function},
        {0x100000 | 0x20000 | 0x80000 | 0x40000 | 0x800000,
         Modifiers{Modifiers::command, Modifiers::shift, Modifiers::option, Modifiers::control, Modifiers::function}},
        {0x10000 | 0x200000 | 0x400000 | 0xFF, Modifiers()},  // caps lock, keypad, help, device bits
    };
    for (const auto& c : cases) EXPECT_EQ(modifiersFromNSFlags(c.flags), c.modifiers) << std::hex << c.flags;
}

}  // namespace
