// Keystrokes on KDE Plasma through KWin's fake input, against a real headless KWin: KWin offers it
// only to a program a desktop entry names and asks for it, so the typing is done by a small
// program of the tests' own run as the session's user. foot cannot run on KWin's virtual output
// (which has no physical size), so the program in front is xterm on KWin's own X server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "PlatformKit/testing/KWinSession.h"
#include "PlatformKit/testing/RunningProcess.h"
#include "PlatformKit/testing/RawTerminal.h"
#include "PlatformKitLinux/wayland/FakeInputKeyboard.h"

namespace pellory::platform {
namespace {

using testing::KWinSession;

const std::filesystem::path typer = PELLORY_FAKE_INPUT_TYPER;

class PlasmaKeystrokes : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string why;
        if (::access("/usr/bin/xterm", X_OK) != 0) {
            why_ = new std::string("xterm is not installed (package xterm).");
            return;
        }
        // The entry KWin reads to let the program use its fake input, as the install's does.
        const auto entry = "[Desktop Entry]\nType=Application\nName=Pellory keystrokes\nExec=" +
                           std::filesystem::canonical(typer).string() +
                           "\nX-KDE-Wayland-Interfaces=org_kde_kwin_fake_input,org_kde_kwin_keystate\n";
        session_ = KWinSession::start(&why, {.width = 1600,
                                             .height = 1000,
                                             .xwayland = true,
                                             .homeFiles = {{".local/share/applications/pellory-typer.desktop", entry}}})
                       .release();
        why_ = new std::string(why);
    }
    static void TearDownTestSuite() {
        delete session_;
        session_ = nullptr;
        delete why_;
        why_ = nullptr;
    }
    void SetUp() override {
        if (!session_) GTEST_SKIP() << *why_;
    }

    inline static KWinSession* session_ = nullptr;
    inline static std::string* why_ = nullptr;
};

// Copy's Ctrl+C, Close window's Ctrl+W and a typed Shift+X reach the program in front as a
// terminal reads them; a Shift the user holds on another keyboard is still held after a keystroke
// that pressed and let go of Shift itself.
TEST_F(PlasmaKeystrokes, KeystrokesReachTheProgramInFrontAndLeaveAnotherKeyboardsShiftHeld) {
    auto terminal = testing::RawTerminal::start(
        [&](const std::vector<std::string>& arguments) { return session_->run("xterm", arguments); },
        session_->runtimeFolder(), 5, {"-e"});
    ASSERT_TRUE(terminal) << "the terminal never said its line was raw";
    auto typing = session_->run(typer.string(), {"c:control", "w:control", "x:shift", "other-down:shift", "x:shift",
                                                 "other:z", "other-up:shift"});
    ASSERT_TRUE(typing && typing->started());
    ASSERT_TRUE(typing->waitForOutput("typed", std::chrono::seconds(30)))
        << typing->standardOutput() << typing->standardError();
    EXPECT_EQ(terminal->bytes(), std::string("\x03\x17XXZ"));
}

// KWin's key state tells which modifiers another keyboard holds, and when it lets them go: what a
// keystroke right after a shortcut waits on.
TEST_F(PlasmaKeystrokes, KWinsKeyStateTellsWhatAnotherKeyboardHolds) {
    auto asking = session_->run(typer.string(), {"held:option", "other-down:option", "held:option+shift",
                                                 "other-up:option", "held:option"});
    ASSERT_TRUE(asking && asking->started());
    ASSERT_TRUE(asking->waitForOutput("typed", std::chrono::seconds(30)))
        << asking->standardOutput() << asking->standardError();
    if (asking->standardOutput().starts_with("held: unavailable"))
        GTEST_SKIP() << "This KWin tells no program which modifiers are held: its key state tells them from Plasma "
                        "6.1 on.";
    EXPECT_EQ(asking->standardOutput(), "held: none\nheld: option\nheld: none\ntyped\n");
}

// A program no desktop entry lets type is refused, and says so in a sentence.
TEST_F(PlasmaKeystrokes, AProgramKWinDoesNotLetTypeIsToldWhy) {
    const auto copy = session_->scriptFolder() / "unnamed-typer";
    std::filesystem::copy_file(typer, copy, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                           std::filesystem::perms::others_exec);
    auto refused = session_->run(copy.string(), {"c:control"});
    ASSERT_TRUE(refused && refused->started());
    const auto exit = refused->waitForExit(std::chrono::seconds(30));
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->status, 3) << refused->standardError();
    EXPECT_EQ(refused->standardOutput(), std::string("unavailable: ") + wayland::FakeInputKeyboard::refused + "\n");
}

}  // namespace
}  // namespace pellory::platform
