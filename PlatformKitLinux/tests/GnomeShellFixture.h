#pragma once
// One private headless GNOME Shell per test suite, with Pellory's extension enabled; the suite's
// tests skip with the reason when the shell cannot run here.
#include <gtest/gtest.h>

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdint>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "PlatformKit/testing/GnomeShellSession.h"
#include "PlatformKit/testing/RunningProcess.h"
#include "PlatformKitLinux/gnome/ShellExtension.h"

namespace pellory::platform::testing {

// The extension as built in the form this machine's shell loads.
inline std::filesystem::path shellExtensionFolder() { return PELLORY_GNOME_EXTENSION_FOLDER; }

// A copy of the extension in `into` that serves this test program, named in its program file as an
// install names the installed program. (Run as root, the test is let in whatever it runs: the
// shell, run by another user, cannot see what root's processes run.)
inline std::filesystem::path extensionServingThisProgram(const std::filesystem::path& into,
                                                         const std::filesystem::path& from = shellExtensionFolder()) {
    std::filesystem::remove_all(into);
    std::filesystem::copy(from, into, std::filesystem::copy_options::recursive);
    std::ofstream(into / "program", std::ios::trunc)
        << std::filesystem::read_symlink("/proc/self/exe").string() << "\n";
    return into;
}

// Where the extension serves its interface, as its door on the session bus says; empty when it
// says nothing.
inline std::string shellPeerAddress(GnomeShellSession& session) {
    // Asked by this process, which the door answers as it answers the program (or root).
    sd_bus* bus = nullptr;
    std::string address;
    sd_bus_message* reply = nullptr;
    const char* text = nullptr;
    if (sd_bus_new(&bus) >= 0 && sd_bus_set_address(bus, session.busAddress().c_str()) >= 0 &&
        sd_bus_set_bus_client(bus, 1) >= 0 && sd_bus_start(bus) >= 0 &&
        sd_bus_call_method(bus, gnome::busName, gnome::objectPath, gnome::doorInterface, "Address", nullptr, &reply,
                           "") >= 0 &&
        sd_bus_message_read(reply, "s", &text) >= 0)
        address = text;
    sd_bus_message_unref(reply);
    sd_bus_flush_close_unref(bus);
    return address;
}

// A connection of the test's own to the extension; null when it could not be made.
inline sd_bus* openShellPeer(const std::string& address) {
    sd_bus* peer = nullptr;
    if (sd_bus_new(&peer) < 0) return nullptr;
    if (sd_bus_set_address(peer, address.c_str()) < 0 || sd_bus_start(peer) < 0) {
        sd_bus_flush_close_unref(peer);
        return nullptr;
    }
    return peer;
}

inline std::filesystem::path scratchFolder(const std::string& name) {
    return std::filesystem::temp_directory_path() / ("pellory-" + name + "-" + std::to_string(::getpid()));
}

// Starts foot in the session (running `command`, by default a `cat` that waits for input) and
// brings its window to the front, and waits until the overview the shell starts in is gone (it
// takes every click and key while it slides away); the window's id, 0 when it never came.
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
        return now && now->window.id == window && session.overviewHidden();
    });
    return focused ? window : 0;
}

class GnomeShellSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string why;
        const auto folder = extensionServingThisProgram(scratchFolder("extension"));
        session_ = GnomeShellSession::start(&why, {{gnome::extensionUuid, folder}}).release();
        std::filesystem::remove_all(folder);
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
