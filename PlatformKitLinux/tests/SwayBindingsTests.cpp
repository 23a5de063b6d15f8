#include "PlatformKitLinux/sway/SwayBindings.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>

#include "PlatformKit/files/Files.h"
#include "PlatformKit/keyboard/KeyCodeTable.h"
#include "PlatformKit/testing/OffMainThread.h"
#include "PlatformKitLinux/keyboard/XkbLegends.h"

namespace pellory::platform::sway {
namespace {

using KeyCombination = Swallowable::KeyCombination;
namespace Flags = ModifierFlags;

KeyCombination combination(KeyCodeTable::NamedKey key, std::uint64_t flags) {
    return {.keyCode = KeyCodeTable::virtualKeyCode(key), .flags = flags};
}
KeyCombination combination(char32_t character, std::uint64_t flags) {
    return {.keyCode = *KeyCodeTable::usLayoutKeyCode(character), .flags = flags};
}

// Bound by the key's code, so the key fires in every layout; its US keysym names it in an earlier
// version's record.
TEST(SwayCombo, NamesTheKeyByItsCodeAndTheModifiersInOneOrder) {
    struct Case {
        KeyCombination combination;
        std::string text;
        std::string symbolText;
    };
    const Case cases[] = {
        {combination(KeyCodeTable::NamedKey::leftArrow, Flags::control | Flags::option | Flags::command),
         "Mod4+Mod1+Ctrl+113", "Mod4+Mod1+Ctrl+Left"},
        {combination(U'k', Flags::command | Flags::shift), "Mod4+Shift+45", "Mod4+Shift+k"},
        {combination(U'1', Flags::control), "Ctrl+10", "Ctrl+1"},
        {combination(U'-', Flags::option), "Mod1+20", "Mod1+minus"},
        {combination(U'[', Flags::command), "Mod4+34", "Mod4+bracketleft"},
        {combination(KeyCodeTable::NamedKey::returnKey, Flags::command), "Mod4+36", "Mod4+Return"},
        {{.keyCode = *KeyCodeTable::functionKeyCode(5), .flags = 0}, "71", "F5"},
        // Code 9 alone would read as the digit 9 of an earlier version's record.
        {combination(KeyCodeTable::NamedKey::escape, 0), "09", "Escape"},
        {combination(KeyCodeTable::NamedKey::escape, Flags::control), "Ctrl+09", "Ctrl+Escape"},
    };
    for (const auto& [given, text, symbolText] : cases) {
        const auto combo = swayCombo(given);
        ASSERT_TRUE(combo) << text;
        EXPECT_EQ(combo->text, text);
        EXPECT_EQ(combo->symbolText, symbolText);
        EXPECT_EQ(bindCommand(given, *combo), "bindcode --no-repeat " + text + " " + ourCommand(given));
        // Either text reads back as the combination and releases what it bound.
        EXPECT_EQ(comboCombination(text), given) << text;
        EXPECT_EQ(comboCombination(symbolText), given) << symbolText;
        EXPECT_EQ(unbindCommand(text), "unbindcode " + text);
        EXPECT_EQ(unbindCommand(symbolText), "unbindsym " + symbolText);
    }
}

TEST(SwayCombo, TheFunctionFlagAndKeysWithoutPartnerCannotBeBound) {
    EXPECT_FALSE(swayCombo(combination(KeyCodeTable::NamedKey::leftArrow, Flags::function | Flags::command)));
    EXPECT_FALSE(swayCombo({.keyCode = 52, .flags = Flags::command}));  // no Linux key
}

TEST(OurCommand, NamesItsCombinationAndNothingElseReadsAsOurs) {
    const KeyCombination given = combination(KeyCodeTable::NamedKey::leftArrow, Flags::control | Flags::command);
    EXPECT_EQ(ourCombination(ourCommand(given)), given);
    for (const char* other : {"nop", "nop pellory", "nop pellory 12", "nop pellory x-1", "nop pellory 1-2x",
                              "exec pellory 1-2", "nop pellory 99999999-1", "nop other 1-2"})
        EXPECT_FALSE(ourCombination(other)) << other;
}

// The combination Mod4+Return (and the same key by its code, 36) against configuration snippets.
TEST(ConfigBindings, ReadsTheDefaultModesKeyBindingsAfterSubstitution) {
    const auto target = *swayCombo(combination(KeyCodeTable::NamedKey::returnKey, Flags::command));
    struct Case {
        const char* config;
        bool bound;
    };
    const Case cases[] = {
        {"bindsym Mod4+Return exec foot", true},
        {"bindsym Super+return exec foot", true},
        {"bindsym mod4+RETURN exec foot", true},
        {"set $mod Mod4\nbindsym $mod+Return exec foot", true},
        {"set $m Mod1\nset $mod Mod4\nbindsym $mod+Return exec foot", true},
        {"set $mod Mod4\nset $mod Mod1\nbindsym $mod+Return exec foot", false},
        {"set $left Mod4\nset $mod $left\nbindsym $mod+Return exec foot", true},
        {"bindsym --release --no-warn Mod4+Return exec foot", true},
        {"bindsym --input-device=1:1:kbd Mod4+Return exec foot", true},
        {"bindcode Mod4+36 exec foot", true},
        {"bindsym {\n  Mod4+Return exec foot\n}", true},
        {"bindsym\n{\n  Mod4+Return exec foot\n}", true},
        {"bindsym Mod4+Return \\\n  exec foot", true},
        {"  # bindsym Mod4+Return exec foot", false},
        {"bindsym Mod4+Shift+Return exec foot", false},
        {"bindsym Mod1+Return exec foot", false},
        {"bindsym Mod4+Return", false},
        {"bindsym Mod4+Return+a exec foot", false},
        {"bindsym Mod4+button1 exec foot", false},
        {"bindcode Mod4+37 exec foot", false},
        {"mode \"resize\" {\n  bindsym Mod4+Return mode default\n}", false},
        {"mode --pango_markup \"resize\" {\n  bindsym Mod4+Return mode default\n}\n", false},
        {"mode \"resize\" {\n  bindsym Escape mode default\n}\nbindsym Mod4+Return exec foot", true},
        {"bindsym Mod4+Return exec foot\nunbindsym Mod4+Return", false},
        {"bindsym Mod4+Return exec foot\nunbindcode Mod4+36", true},
    };
    for (const auto& [config, bound] : cases) EXPECT_EQ(isBound(configBindings(config), target), bound) << config;
}

// A bindsym holds the key that types its keysym in a layout of the compositor's keymap, so a
// shortcut recorded on a key is never bound over the user's binding of what that key types: on
// German the key right of T types z, the one left of Shift types y, and ö sits right of L.
TEST(ConfigBindings, AKeysymHoldsTheKeyThatTypesItInAnyLayoutOfTheCompositorsKeymap) {
    xkb::Context context(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
    ASSERT_TRUE(context);
    const auto compile = [&](const char* layout) {
        const xkb_rule_names names{.rules = "evdev", .model = "pc105", .layout = layout, .variant = "", .options = ""};
        return xkb::Keymap(xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
    };
    const auto german = compile("de");
    const auto germanThenUs = compile("de,us");
    ASSERT_TRUE(german && germanThenUs);
    const auto superY = *swayCombo(combination(U'y', Flags::command));
    const auto superZ = *swayCombo(combination(U'z', Flags::command));
    const auto superSemicolon = *swayCombo(combination(U';', Flags::command));
    struct Case {
        const char* config;
        const SwayCombo* combo;
        xkb_keymap* keymap;
        bool bound;
    };
    const Case cases[] = {
        {"bindsym Mod4+z exec x", &superY, german.get(), true},
        {"bindsym Mod4+z exec x", &superZ, german.get(), false},
        {"bindsym Mod4+y exec x", &superY, german.get(), false},
        {"bindsym Mod4+odiaeresis exec x", &superSemicolon, german.get(), true},
        {"bindsym Mod4+semicolon exec x", &superSemicolon, german.get(), false},
        {"bindsym Mod4+Shift+z exec x", &superY, german.get(), false},
        // A layout the user may switch to holds the key as well.
        {"bindsym Mod4+y exec x", &superY, germanThenUs.get(), true},
        {"bindsym Mod4+y exec x", &superZ, germanThenUs.get(), true},
        // By code the keymap does not matter; without one, the US layout names the keys.
        {"bindcode Mod4+29 exec x", &superY, german.get(), true},
        {"bindsym Mod4+y exec x", &superY, nullptr, true},
        {"bindsym Mod4+z exec x", &superY, nullptr, false},
    };
    for (const auto& each : cases)
        EXPECT_EQ(isBound(configBindings(each.config), *each.combo, each.keymap), each.bound)
            << each.config << " for " << each.combo->symbolText << (each.keymap ? "" : " on US");
}

TEST(ConfigBindings, SubstitutionsThatGrowWithoutBoundAreLeftOut) {
    std::string config = "set $a Mod4\n";
    std::string previous = "$a";
    for (int i = 0; i < 40; ++i) {
        const std::string name = "$v" + std::to_string(i);
        config += "set " + name + " " + previous + previous + "\n";
        previous = name;
    }
    config += "bindsym " + previous + "+Return exec foot\nbindsym $a+Return exec foot\n";
    const auto target = *swayCombo(combination(KeyCodeTable::NamedKey::returnKey, Flags::command));
    EXPECT_TRUE(isBound(configBindings(config), target));
}

// Included files are read where their include stands, as sway finds them: globs in order,
// variables, a relative name from the including file's folder, each file once.
TEST(ConfigBindings, ReadsIncludedFilesAsSwayFindsThem) {
    namespace fs = std::filesystem;
    const auto folder = fs::temp_directory_path() / ("sway-include-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder / "config.d");
    fs::create_directories(folder / "other dir");
    const auto write = [](const fs::path& path, const std::string& text) { std::ofstream(path) << text; };
    write(folder / "config.d" / "10-first", "bindsym $mod+Return exec foot\ninclude ../config\n");
    write(folder / "config.d" / "20-second", "unbindsym Mod4+Return\nbindsym Mod4+F12 exec x\n");
    write(folder / "other dir" / "keys", "include ../config.d/10-first\nbindsym Mod1+k exec x\n");
    const auto main = folder / "config";
    const auto returnKey = *swayCombo(combination(KeyCodeTable::NamedKey::returnKey, Flags::command));
    const auto f12 = *swayCombo({.keyCode = *KeyCodeTable::functionKeyCode(12), .flags = Flags::command});
    const auto altK = *swayCombo(combination(U'k', Flags::option));
    struct Case {
        std::string config;
        std::vector<std::pair<SwayCombo, bool>> bound;
    };
    const Case cases[] = {
        {"set $mod Mod4\ninclude config.d/*", {{returnKey, false}, {f12, true}}},
        {"set $mod Mod4\ninclude config.d/10-*", {{returnKey, true}, {f12, false}}},
        {"set $mod Mod4\ninclude config.d/*\nbindsym Mod4+Return exec foot", {{returnKey, true}}},
        {"set $mod Mod4\nset $d " + folder.string() + "/config.d\ninclude $d/10-first", {{returnKey, true}}},
        {"set $mod Mod4\ninclude other*/keys", {{returnKey, true}, {altK, true}}},
        {"set $mod Mod4\ninclude nowhere/*\ninclude $(touch " + (folder / "ran").string() + ")", {{returnKey, false}}},
        {"set $mod Mod4\nmode \"resize\" {\n  include config.d/10-first\n}", {{returnKey, false}}},
    };
    for (const auto& [config, bound] : cases) {
        write(main, config);
        const auto bindings = configBindings(config, main, includedFiles);
        for (const auto& [combo, expected] : bound)
            EXPECT_EQ(isBound(bindings, combo), expected) << config << "\n" << combo.text;
    }
    EXPECT_FALSE(fs::exists(folder / "ran"));
    // Without the file it came from, a relative include finds nothing.
    EXPECT_FALSE(isBound(configBindings("set $mod Mod4\ninclude config.d/*", {}, includedFiles), f12));
    fs::remove_all(folder);
}

TEST(BindingRecord, NamesItsOwnerAndReadsAnEarlierVersionsRecordAsOwnerless) {
    const auto folder = std::filesystem::temp_directory_path() / ("sway-owner-" + std::to_string(::getpid()));
    const auto path = recordPath(folder, "/run/user/1000/sway-ipc.1000.42.sock");
    const auto self = thisProcess();
    ASSERT_TRUE(self);
    EXPECT_TRUE(isRunning(*self));
    EXPECT_FALSE(isRunning({.pid = self->pid, .startTime = self->startTime - 1}));
    ASSERT_TRUE(platform::testing::offMainThread([&] { return writeRecord(path, {"Mod4+Ctrl+Left"}, self); }));
    EXPECT_EQ(readRecord(path), (BindingRecord{.combos = {"Mod4+Ctrl+Left"}, .owner = self}));
    // An earlier version wrote only combinations, and took any other line for a foreign one.
    ASSERT_TRUE(platform::testing::offMainThread([&] { return writeRecord(path, {"Mod1+k"}); }));
    EXPECT_EQ(files::readFile(path, 1024).value_or(""), "Mod1+k\n");
    EXPECT_EQ(readRecord(path), (BindingRecord{.combos = {"Mod1+k"}}));
    std::filesystem::remove_all(folder);
}

TEST(BindingRecord, IsReplacedWholeAndGoesWhenNothingIsBound) {
    const auto folder = std::filesystem::temp_directory_path() / ("sway-record-" + std::to_string(::getpid()));
    const auto path = recordPath(folder, "/run/user/1000/sway-ipc.1000.42.sock");
    EXPECT_EQ(readRecord(path), BindingRecord{});
    // The record is written on the binding queue, never the main thread.
    const auto write = [&](std::vector<std::string> combos) {
        return platform::testing::offMainThread([&] { return writeRecord(path, combos); });
    };
    ASSERT_TRUE(write({"Mod4+Ctrl+Left", "Mod1+k"}));
    EXPECT_EQ(readRecord(path), (BindingRecord{.combos = {"Mod4+Ctrl+Left", "Mod1+k"}}));
    EXPECT_NE(recordPath(folder, "/run/user/1000/sway-ipc.1000.43.sock"), path);
    {
        files::testing::ScopedWriteFault full(3);
        EXPECT_FALSE(write({"Mod4+a"}));
    }
    EXPECT_EQ(readRecord(path), (BindingRecord{.combos = {"Mod4+Ctrl+Left", "Mod1+k"}}));
    ASSERT_TRUE(write({}));
    EXPECT_FALSE(std::filesystem::exists(path));
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace pellory::platform::sway
