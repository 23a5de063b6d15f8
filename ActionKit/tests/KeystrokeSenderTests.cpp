#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ActionKit/KeystrokeSender.h"
#include "ActionKit/tests/ActionDesktop.h"
#include "CoreKit/input/SyntheticEvents.h"
#include "PlatformKit/events/Event.h"
#include "PlatformKit/testing/ManualWork.h"

using namespace pellory;
using namespace pellory::actiontest;
using platform::Event;
using namespace platform::EventTypes;
namespace ModifierFlags = platform::ModifierFlags;

namespace {

class KeystrokeSenderTest : public ActionDesktop {
protected:
    std::vector<Event> send(HotkeySpec keystroke,
                            KeystrokeSender::InTerminal inTerminal = KeystrokeSender::InTerminal::same) {
        sim.events().clearDelivered();
        KeystrokeSender::send(keystroke, diagnostics, launches, inTerminal,
                              [this](const std::string& why) { dropped.push_back(why); });
        settle();
        sim.events().waitUntilIdle();
        return sim.events().delivered();
    }
    std::vector<std::string> dropped;
};

Event key(platform::EventType type, std::uint16_t code, std::uint64_t flags) {
    Event event;
    event.type = type;
    event.keyCode = code;
    event.flags = flags;
    event.sourceUserData = SyntheticEvents::marker;
    return event;
}

TEST_F(KeystrokeSenderTest, PostsAMarkedKeyDownAndUpWithExactlyTheModifiers) {
    const auto sent = send({8, Modifiers{Modifiers::command, Modifiers::shift}});
    const auto flags = ModifierFlags::command | ModifierFlags::shift;
    EXPECT_EQ(sent, (std::vector<Event>{key(keyDown, 8, flags), key(keyUp, 8, flags)}));
    for (const auto& event : sent) EXPECT_TRUE(SyntheticEvents::isOurs(event));

    EXPECT_EQ(send({124, Modifiers{}}), (std::vector<Event>{key(keyDown, 124, 0), key(keyUp, 124, 0)}));
}

// The keystroke goes out in every case; the note says who gets it and why it may be lost.
TEST_F(KeystrokeSenderTest, NoteNamesTheReceiverAndIsPostedWhateverItIs) {
    auto editor = world.addApp("com.example.editor", "Editor");
    auto nameless = world.addApp("com.example.nameless", std::nullopt);
    auto pellory = addPellory();

    const struct {
        std::optional<platform::ProcessID> frontmost;
        bool trusted;
        std::string note;
    } cases[] = {
        {editor.pid(), true, "[keystroke] sending Super+C to frontmost app 'Editor'"},
        {std::nullopt, true, "[keystroke] sending Super+C to frontmost app 'unknown'"},
        {nameless.pid(), true, "[keystroke] sending Super+C to frontmost app 'unknown'"},
        {pellory.pid(), true, "[keystroke] sending Super+C to frontmost app 'Pellory' — which is Pellory itself"},
        {editor.pid(), false,
         "[keystroke] sending Super+C to frontmost app 'Editor' — without Input Access, so it will be dropped "
         "without a word"},
        {pellory.pid(), false,
         "[keystroke] sending Super+C to frontmost app 'Pellory' — which is Pellory itself — without Input Access, "
         "so it will be dropped without a word"},
    };
    for (const auto& c : cases) {
        diagnostics.clear();
        log.clear();
        world.setFrontmost(c.frontmost);
        world.setTrusted(c.trusted);
        EXPECT_EQ(send({8, Modifiers::command}).size(), 2u) << c.note;
        EXPECT_EQ(notes(), std::vector<std::string>{c.note});
        // The log names only the keys, never who gets them.
        EXPECT_EQ(actionLines(), (std::vector<LogLine>{{platform::LogLevel::info, "Typing Super+C"}})) << c.note;
    }
}

// Copy and Close window type a terminal's own keys, never its program's Ctrl+C (an interrupt) or
// Ctrl+W; a terminal that takes Ctrl+Shift+C for Ctrl+C too gets nothing. Send keystroke types
// what its row says wherever it goes.
TEST_F(KeystrokeSenderTest, ATerminalGetsItsOwnKeysOrNothing) {
    using KeystrokeSender::InTerminal;
    auto editor = world.addApp("org.example.Editor", "Editor");
    auto foot = world.addApp("foot", "Foot");
    foot.setTerminal("/usr/bin/foot");
    auto xterm = world.addApp("debian-xterm", "XTerm");
    xterm.setTerminal("/usr/bin/xterm");
    constexpr std::uint16_t keyC = 8;
    const auto control = ModifierFlags::control;
    const auto controlShift = ModifierFlags::control | ModifierFlags::shift;
    const struct {
        platform::ProcessID frontmost;
        InTerminal inTerminal;
        std::vector<Event> typed;
        std::string note;
    } cases[] = {
        {editor.pid(),
         InTerminal::addShift,
         {key(keyDown, keyC, control), key(keyUp, keyC, control)},
         "[keystroke] sending Ctrl+C to frontmost app 'Editor'"},
        {foot.pid(),
         InTerminal::addShift,
         {key(keyDown, keyC, controlShift), key(keyUp, keyC, controlShift)},
         "[keystroke] sending Ctrl+Shift+C to frontmost app 'Foot' — a terminal, whose Ctrl+C goes to the program "
         "running in it"},
        {xterm.pid(),
         InTerminal::addShift,
         {},
         "[keystroke] not sending Ctrl+C to frontmost app 'XTerm': the terminal has no key of its own for it, and "
         "Ctrl+C would reach the program running in it"},
        {foot.pid(),
         InTerminal::same,
         {key(keyDown, keyC, control), key(keyUp, keyC, control)},
         "[keystroke] sending Ctrl+C to frontmost app 'Foot'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        diagnostics.clear();
        world.setFrontmost(c.frontmost);
        EXPECT_EQ(send({keyC, Modifiers::control}, c.inTerminal), c.typed);
        EXPECT_EQ(notes(), std::vector<std::string>{c.note});
    }
}

// A keystroke carries exactly its own modifiers: it waits for the user to let go of every other
// one (the terminal's Shift is its own), and one still held at the bound, or one the desktop
// cannot tell of, drops it with a sentence for the toast.
TEST_F(KeystrokeSenderTest, TheShortcutsOtherModifiersAreWaitedForOrTheKeystrokeIsDropped) {
    auto editor = world.addApp("org.example.Editor", "Editor");
    auto foot = world.addApp("foot", "Foot");
    foot.setTerminal("/usr/bin/foot");
    constexpr std::uint16_t keyC = 8;
    const auto control = ModifierFlags::control;
    const auto shift = ModifierFlags::shift;
    const auto option = ModifierFlags::option;
    const auto command = ModifierFlags::command;
    const auto untold = "Pellory cannot learn from KWin when a key is let go.";
    const struct {
        const char* name;
        platform::ProcessID frontmost;
        std::uint64_t held, letGo;
        const char* whyUntold;
        std::uint64_t waitedFor;
        std::vector<Event> typed;
        std::vector<std::string> dropped;
    } cases[] = {
        {"nothing held",
         editor.pid(),
         0,
         0,
         "",
         shift | option | command,
         {key(keyDown, keyC, control), key(keyUp, keyC, control)},
         {}},
        {"the shortcut's Alt let go in time",
         editor.pid(),
         control | option,
         option,
         "",
         shift | option | command,
         {key(keyDown, keyC, control), key(keyUp, keyC, control)},
         {}},
        {"Alt held past the bound",
         editor.pid(),
         control | option,
         0,
         "",
         shift | option | command,
         {},
         {"Pellory did not type Ctrl+C: Alt was still held 3 seconds after the shortcut, and the keystroke would "
          "have carried it."}},
        {"Shift and Super held",
         editor.pid(),
         shift | command,
         0,
         "",
         shift | option | command,
         {},
         {"Pellory did not type Ctrl+C: Shift and Super were still held 3 seconds after the shortcut, and the "
          "keystroke would have carried it."}},
        {"a terminal's Shift is its own",
         foot.pid(),
         control | shift,
         0,
         "",
         option | command,
         {key(keyDown, keyC, control | shift), key(keyUp, keyC, control | shift)},
         {}},
        {"a desktop that cannot tell",
         editor.pid(),
         option,
         0,
         untold,
         shift | option | command,
         {},
         {std::string("Pellory did not type Ctrl+C. ") + untold}},
        {"a desktop that cannot tell, nothing of the shortcut's to carry",
         editor.pid(),
         control,
         0,
         untold,
         shift | option | command,
         {key(keyDown, keyC, control), key(keyUp, keyC, control)},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dropped.clear();
        world.setFrontmost(c.frontmost);
        sim.events().setHeldModifiers(c.held, c.letGo, c.whyUntold);
        const auto waits = sim.events().modifierWaits().size();
        EXPECT_EQ(send({keyC, Modifiers::control}, KeystrokeSender::InTerminal::addShift), c.typed);
        EXPECT_EQ(sim.events().modifierWaits().size(), waits + 1);
        EXPECT_EQ(sim.events().modifierWaits().back(), c.waitedFor);
        EXPECT_EQ(dropped, c.dropped);
    }
}

// The note says a keystroke went out, so it is written only once one can; otherwise the reason
// is logged and nothing is posted.
TEST_F(KeystrokeSenderTest, WhatCannotBeSentIsLoggedAndNeverNoted) {
    world.setFrontmost(world.addApp("com.example.editor", "Editor").pid());
    const struct {
        const char* what;
        bool canPost;
        HotkeySpec keystroke;
        LogLine line;
    } cases[] = {
        {"no event source",
         false,
         {8, Modifiers::command},
         {platform::LogLevel::error, "Could not create an event source"}},
        {"a key no input backend knows",
         true,
         {200, Modifiers::command},
         {platform::LogLevel::error, "Could not synthesise key events for Super+Key 200"}},
    };
    for (const auto& c : cases) {
        diagnostics.clear();
        log.clear();
        sim.events().setCanPostEvents(c.canPost);
        EXPECT_TRUE(send(c.keystroke).empty()) << c.what;
        EXPECT_EQ(actionLines(), std::vector<LogLine>{c.line}) << c.what;
        EXPECT_EQ(notes(), std::vector<std::string>{}) << c.what;
    }
}

// Who gets the keys is asked off the main thread; sent to ourselves, the note is on the disk
// before the keystroke can end the run.
TEST_F(KeystrokeSenderTest, TheReceiverIsAskedOffTheMainThreadAndANoteToItselfIsOnDiskFirst) {
    world.setFrontmost(addPellory().pid());
    const auto onDisk = [&] {
        return platform::testing::readFixtureFile(diagnostics.fileURL())
                   .find("sending Super+Q to frontmost app 'Pellory'") != std::string::npos;
    };
    {
        platform::testing::ManualWork held({std::string(AppLauncher::queueLabel)});
        KeystrokeSender::send({12, Modifiers::command}, diagnostics, launches);
        ASSERT_EQ(held.pending(), 1u);  // who is in front
        ASSERT_TRUE(held.runNext());
        main.runUntilIdle();
        ASSERT_EQ(held.pending(), 1u);  // the note's sync
        sim.events().waitUntilIdle();
        EXPECT_TRUE(sim.events().delivered().empty());
        ASSERT_TRUE(held.runNext());
        EXPECT_TRUE(onDisk());
        main.runUntilIdle();
    }
    sim.events().waitUntilIdle();
    EXPECT_EQ(sim.events().delivered().size(), 2u);
    EXPECT_EQ(world.frontmostAskedOnMainThread(), 0u);
}

}  // namespace
