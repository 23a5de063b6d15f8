#pragma once
// One private headless GNOME Shell per test suite, with Pellory's extension enabled; the suite's
// tests skip with the reason when the shell cannot run here.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "PlatformKit/testing/GnomeShellSession.h"
#include "PlatformKit/testing/RunningProcess.h"
#include "PlatformKitLinux/gnome/ShellExtension.h"

namespace pellory::platform::testing {

// The extension as built in the form this machine's shell loads.
inline std::filesystem::path shellExtensionFolder() {
    return PELLORY_GNOME_EXTENSION_FOLDER;
}

// Starts foot in the session (running `command`, by default a `cat` that waits for input) and
// brings its window to the front, so the overview the shell starts in is gone; the window's id, 0
// when it never came.
inline std::uint64_t frontTerminal(GnomeShellSession& session, gnome::ShellExtension& extension,
                                   std::unique_ptr<RunningProcess>& foot,
                                   const std::vector<std::string>& command = {"cat"}) {
    foot = session.run("foot", command);
    if (!foot || !foot->started()) return 0;
    std::uint64_t window = 0;
    // A window the shell has not shown yet does not take the focus: ask until it has it.
    const bool focused = session.waitUntil([&] {
        window = extension.windowOf(foot->pid()).value_or(0);
        if (window == 0) return false;
        extension.activateApplication(foot->pid());
        const auto now = extension.focusedWindow();
        return now && now->window.id == window;
    });
    return focused ? window : 0;
}

class GnomeShellSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string why;
        session_ = GnomeShellSession::start(&why, {{gnome::extensionUuid, shellExtensionFolder()}}).release();
        if (!session_) why_ = new std::string(why);
    }
    static void TearDownTestSuite() {
        delete session_;
        session_ = nullptr;
        delete why_;
        why_ = nullptr;
    }
    void SetUp() override {
        if (!session_) GTEST_SKIP() << *why_;
        ASSERT_TRUE(session_->waitForName(gnome::busName)) << "the extension did not come up";
    }

    static inline GnomeShellSession* session_ = nullptr;
    static inline std::string* why_ = nullptr;
};

}  // namespace pellory::platform::testing
