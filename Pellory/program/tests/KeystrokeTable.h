#pragma once
// The keystroke actions as a user meets them, driven the same way on every desktop: Copy, Close
// window and a typed Shift+X, each fired by its own Ctrl+Alt shortcut with Ctrl and Alt held
// around its key, into a plain window and into a terminal (each a raw line that keeps the bytes
// typed into it). Beside them are bound the shortcuts that a keystroke carrying the shortcut's
// modifiers would fire (Ctrl+Alt+C, Ctrl+Alt+W, Ctrl+Alt+Shift+X and a terminal's Ctrl+Alt+Shift+C
// and W), which must never run.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "PlatformKit/testing/RawTerminal.h"
#include "PlatformKit/testing/RunningProcess.h"

namespace pellory::testing {

// The mappings, in the program's support folder under `home`'s data folder. Key codes are the US
// layout's virtual key codes; modifiers as stored (command 1, shift 2, option 4, control 8).
inline void writeKeystrokeMappings(const std::filesystem::path& support) {
    std::filesystem::create_directories(support);
    const auto mapping = [](int id, int keyCode, int modifiers, const std::string& action) {
        return R"({"id": "00000000-0000-0000-0000-0000000000)" + std::string(id < 10 ? "0" : "") + std::to_string(id) +
               R"(", "isEnabled": true, "name": "", "trigger": {"hotkey": {"_0": {"keyCode": )" +
               std::to_string(keyCode) + R"(, "modifiers": )" + std::to_string(modifiers) + R"(}}}, "action": )" +
               action + "}";
    };
    const std::string center = R"({"window": {"_0": "center"}})";
    std::ofstream(support / "mappings.json")
        << R"({"schemaVersion": 1, "mappings": [)" << mapping(1, 16, 12, R"({"system": {"_0": "copy"}})") << ","
        << mapping(2, 32, 12, R"({"system": {"_0": "closeWindow"}})") << ","
        << mapping(3, 34, 12, R"({"sendKeystroke": {"_0": {"keyCode": 7, "modifiers": 2}}})") << ","
        << mapping(4, 8, 12, center) << "," << mapping(5, 13, 12, center) << "," << mapping(6, 7, 14, center) << ","
        << mapping(7, 8, 14, center) << "," << mapping(8, 13, 14, center) << "]}";
}

// A shortcut's row: the action as the log names it, and the shortcut's key, as a Linux key code
// and as its letter (which is also its X keysym).
struct KeystrokeRow {
    std::string action;
    std::uint32_t key;
    char letter;
};
inline const std::vector<KeystrokeRow> keystrokeRows{
    {"Copy", 21, 'y'}, {"Close window", 22, 'u'}, {"Send Shift+X", 23, 'i'}};

// What one receiver shows of the rows: per row the program's line that tells what became of the
// keystroke (typed, not typed there, or dropped with a notice), and the bytes it typed there.
struct KeystrokeOutcome {
    std::vector<std::string> lines;
    std::vector<std::string> bytes;
};

// What a user does on one desktop, the way it lets a test do it; each step says whether it was done.
struct KeystrokeDesk {
    // The receiver, started and in front: a terminal, or a plain window (a terminal's program under
    // a name and class no desktop entry knows), keeping the first `count` bytes typed into it.
    std::function<std::unique_ptr<platform::testing::RawTerminal>(bool terminal, std::size_t count)> open;
    // Ctrl and Alt go down and the row's key is pressed and let go; then Alt and Ctrl are let go.
    std::function<bool(const KeystrokeRow& row)> press;
    std::function<bool()> letGo;
    // The user's own z, which ends the receiver's line.
    std::function<bool()> typeZ;
};

// Fires every row into the receiver, each once the previous one's outcome is told, then types z:
// the receiver gets exactly the outcome's bytes and the z, each action ran once per press, and no
// shortcut a carried modifier would make ever ran.
inline void expectKeystrokeRows(platform::testing::RunningProcess& process, const KeystrokeDesk& desk, bool terminal,
                                const KeystrokeOutcome& outcome) {
    const char* receiver = terminal ? "the terminal" : "the plain window";
    std::string all;
    for (const auto& row : outcome.bytes) all += row;
    auto typedInto = desk.open(terminal, all.size() + 1);
    ASSERT_TRUE(typedInto) << receiver << " never said its line was raw";
    ASSERT_EQ(outcome.lines.size(), keystrokeRows.size());
    ASSERT_EQ(outcome.bytes.size(), keystrokeRows.size());
    std::size_t typedSoFar = 0;
    for (std::size_t row = 0; row < keystrokeRows.size(); ++row) {
        ASSERT_TRUE(desk.press(keystrokeRows[row]));
        ASSERT_TRUE(process.waitForNextError("Running " + keystrokeRows[row].action)) << process.standardError();
        ASSERT_TRUE(desk.letGo());
        EXPECT_TRUE(process.waitForNextError(outcome.lines[row]))
            << receiver << ", " << keystrokeRows[row].action << ": expected \"" << outcome.lines[row] << "\"\n"
            << process.standardError();
        // The program logs a keystroke before its keys are in; the user's next shortcut comes once
        // they are, as a hand is slower.
        typedSoFar += outcome.bytes[row].size();
        EXPECT_TRUE(typedInto->waitForBytes(typedSoFar))
            << receiver << ", " << keystrokeRows[row].action << ": its keys never came";
    }
    ASSERT_TRUE(desk.typeZ());
    EXPECT_EQ(typedInto->bytes(), all + "z") << receiver << "\n" << process.standardError();
}

// What the rows become where each keystroke is typed: exactly its keys into a plain window; into
// a terminal whose keys are shifted (foot) a terminal's Ctrl+Shift+C (which foot takes for its
// copy) and Ctrl+Shift+W; into xterm, which takes those for Ctrl+C and Ctrl+W, nothing but Shift+X.
inline const KeystrokeOutcome typedExactly{{"Typing Ctrl+C\n", "Typing Ctrl+W\n", "Typing Shift+X\n"},
                                           {"\x03", "\x17", "X"}};
inline const KeystrokeOutcome typedAsATerminalsKeys{
    {"Typing Ctrl+Shift+C into a terminal", "Typing Ctrl+Shift+W into a terminal", "Typing Shift+X into a terminal"},
    {"", "\x17", "X"}};
inline const KeystrokeOutcome notTypedIntoXterm{
    {"not sending Ctrl+C to", "not sending Ctrl+W to", "Typing Shift+X into a terminal"}, {"", "", "X"}};

// How many times the program's log says it ran `action`.
inline std::size_t runsOf(const std::string& log, const std::string& action) {
    std::size_t runs = 0;
    for (auto at = log.find("Running " + action); at != std::string::npos; at = log.find("Running " + action, at + 1))
        ++runs;
    return runs;
}

// After both receivers: each action ran once per press, and nothing else ran.
inline void expectEachActionRanTwiceAndNothingElse(const std::string& log) {
    for (const auto& row : keystrokeRows) EXPECT_EQ(runsOf(log, row.action), 2u) << row.action << "\n" << log;
    EXPECT_EQ(log.find("Running Center"), std::string::npos) << "a keystroke fired one of Pellory's shortcuts\n" << log;
}

// The plain window's rows, then the terminal's, then the runs of both.
inline void expectKeystrokeTable(platform::testing::RunningProcess& process, const KeystrokeDesk& desk,
                                 const KeystrokeOutcome& plain, const KeystrokeOutcome& terminal) {
    expectKeystrokeRows(process, desk, false, plain);
    if (::testing::Test::HasFatalFailure()) return;
    expectKeystrokeRows(process, desk, true, terminal);
    if (::testing::Test::HasFatalFailure()) return;
    expectEachActionRanTwiceAndNothingElse(process.standardError());
}

}  // namespace pellory::testing
