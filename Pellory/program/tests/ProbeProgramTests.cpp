// The real program on real headless Wayland compositors (sway, KWin, GNOME Shell), running with
// two window bindings: what a user runs beside it (--diagnose, --tap-probe, a second launch that
// hands over to it) must leave its shortcuts working, and after it was killed the next start must
// take its leftovers over. Each press moves another program's window (a terminal; on KWin a
// viewer) to the other half of the output, read back from the compositor, so a press that did
// nothing shows.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "Pellory/program/tests/KWinScripts.h"
#include "Pellory/testing/ProgramPreferences.h"
#include "PlatformKit/defaults/Defaults.h"
#include "PlatformKit/testing/GnomeShellSession.h"
#include "PlatformKit/testing/KWinSession.h"
#include "PlatformKit/testing/RunningProcess.h"
#include "PlatformKit/testing/SwaySession.h"
#include "PlatformKit/testing/TemporaryHome.h"

namespace pellory {
// Its own namespace: the program's tests are built as one unit.
namespace probetests {
namespace {

namespace fs = std::filesystem;
using platform::testing::GnomeShellSession;
using platform::testing::KWinSession;
using platform::testing::RunningProcess;
using platform::testing::SwaySession;
using pellory::testing::KWinScripts;

constexpr const char* startedLine = "Started: the engines and the windows of the first launch are up";
constexpr int outputWidth = 1600;
constexpr int outputHeight = 1000;

struct Frame {
    int x = 0, y = 0, width = 0, height = 0;
};

std::string describe(const std::optional<Frame>& frame) {
    if (!frame) return "no frame";
    return std::to_string(frame->x) + "," + std::to_string(frame->y) + " " + std::to_string(frame->width) + "x" +
           std::to_string(frame->height);
}

// A binding's key combination as stored: Pellory's key number and its modifiers (1 Super, 2 Shift,
// 4 Alt, 8 Ctrl).
struct Combination {
    int keyCode = 0;
    int modifiers = 0;
};

// What the test does on one desktop. The first binding asks for the left half, the second for the
// right half; `press` types binding 0 or 1.
struct Desktop {
    std::map<std::string, std::string> environment;
    Combination left, right;
    std::function<bool()> focusTerminal;
    std::function<bool(int)> press;
    std::function<std::optional<Frame>()> terminalFrame;
    // The program's line once the desktop binds both, where it binds them after the start is said.
    std::string boundLine;
};

bool onHalf(const Frame& frame, int half) {
    const int middle = outputWidth / 2;
    const int centre = frame.x + frame.width / 2;
    // Some desktops leave a border or a gap: a few pixels either way.
    return half == 0 ? centre < middle && frame.x + frame.width <= middle + 8
                     : centre > middle && frame.x >= middle - 8;
}

class ProbeProgram : public ::testing::Test {
protected:
    // The welcome done, and the two window bindings.
    void writeSettings(const Desktop& desktop) {
        writeSettings(home_.path(), {{desktop.left, "leftHalf"}, {desktop.right, "rightHalf"}});
    }
    // The welcome done, and a window binding for each combination, in the home at `home`.
    void writeSettings(const fs::path& home, const std::vector<std::pair<Combination, const char*>>& bindings) {
        pellory::testing::writeProgramPreferences(home, {{"hasCompletedWelcome", platform::PropertyValue(true)}});
        if (HasFatalFailure()) return;
        const auto support = home / "data" / "com.veskor.pellory";
        fs::create_directories(support);
        const auto mapping = [](int number, Combination combination, const char* command) {
            return "{\"id\": \"00000000-0000-0000-0000-00000000000" + std::to_string(number) +
                   "\", \"isEnabled\": true, \"name\": \"\", \"trigger\": {\"hotkey\": {\"_0\": {\"keyCode\": " +
                   std::to_string(combination.keyCode) + ", \"modifiers\": " + std::to_string(combination.modifiers) +
                   "}}}, \"action\": {\"window\": {\"_0\": \"" + command + "\"}}}";
        };
        std::string mappings;
        for (std::size_t i = 0; i < bindings.size(); ++i)
            mappings += (i == 0 ? "" : ", ") + mapping(static_cast<int>(i) + 1, bindings[i].first, bindings[i].second);
        std::ofstream(support / "mappings.json") << "{\"schemaVersion\": 1, \"mappings\": [" + mappings + "]}";
    }

    std::map<std::string, std::string> programEnvironment(std::map<std::string, std::string> environment) {
        environment.insert_or_assign("HOME", home_.path().string());
        environment.insert_or_assign("XDG_DATA_HOME", (home_.path() / "data").string());
        environment.insert_or_assign("XDG_CONFIG_HOME", (home_.path() / "config").string());
        environment.insert_or_assign("XDG_SESSION_TYPE", "wayland");
        environment.try_emplace("PELLORY_LOG_LEVEL", "info");
        environment.erase("QT_QPA_PLATFORM");
        environment.erase("DISPLAY");
        return environment;
    }

    std::unique_ptr<RunningProcess> start(const Desktop& desktop, const std::vector<std::string>& arguments = {}) {
        return std::make_unique<RunningProcess>(fs::path(PELLORY_PROGRAM), arguments,
                                                programEnvironment(desktop.environment));
    }

    // The terminal focused, the binding pressed: the terminal stands on that half (within 30 s).
    void expectPressToMove(const Desktop& desktop, int half, const std::string& when, RunningProcess& program) {
        SCOPED_TRACE(when);
        ASSERT_TRUE(desktop.focusTerminal()) << "the terminal did not take the focus";
        const auto before = desktop.terminalFrame();
        ASSERT_TRUE(before) << "the compositor did not say where the terminal stands";
        ASSERT_FALSE(onHalf(*before, half)) << describe(before);
        ASSERT_TRUE(desktop.press(half)) << "the binding could not be typed";
        std::optional<Frame> after;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        do after = desktop.terminalFrame();
        while (!(after && onHalf(*after, half)) && std::chrono::steady_clock::now() < deadline);
        ASSERT_TRUE(after && onHalf(*after, half)) << "the terminal stayed at " << describe(after) << "\n"
                                                   << program.standardError();
    }

    // The program running with its bindings; each probe and second launch, three times over, leaves
    // them working; killed, its next start has them again.
    void expectProbesToLeaveTheBindings(const Desktop& desktop) {
        writeSettings(desktop);
        if (HasFatalFailure()) return;
        auto running = start(desktop);
        ASSERT_TRUE(running->waitForError(startedLine)) << running->standardError();
        if (!desktop.boundLine.empty()) {
            ASSERT_TRUE(running->waitForError(desktop.boundLine)) << running->standardError();
        }
        // The first press sends the terminal to the half it is not on (a tiling desktop may have
        // put it on one beside the program's settings); each next press to the other.
        const auto placed = desktop.terminalFrame();
        ASSERT_TRUE(placed) << "the compositor did not say where the terminal stands";
        int presses = onHalf(*placed, 0) ? 1 : 0;
        expectPressToMove(desktop, presses++ % 2, "with the program just started", *running);
        if (HasFatalFailure()) return;
        const std::vector<std::vector<std::string>> probes{{"--diagnose"}, {"--tap-probe", "1"}, {}};
        for (int round = 1; round <= 3; ++round) {
            for (const auto& arguments : probes) {
                const std::string name = arguments.empty() ? "a second launch" : arguments.front();
                auto probe = start(desktop, arguments);
                const auto exit = probe->waitForExit(std::chrono::seconds(90));
                ASSERT_TRUE(exit) << name << " did not end\n" << probe->standardError();
                EXPECT_EQ(exit->status, 0) << name << "\n" << probe->standardError();
                expectPressToMove(desktop, presses++ % 2, "after " + name + " in round " + std::to_string(round),
                                  *running);
                if (HasFatalFailure()) return;
            }
        }
        running->signal(SIGKILL);
        ASSERT_TRUE(running->waitForExit());
        auto next = start(desktop);
        ASSERT_TRUE(next->waitForError(startedLine)) << next->standardError();
        if (!desktop.boundLine.empty()) {
            ASSERT_TRUE(next->waitForError(desktop.boundLine)) << next->standardError();
        }
        expectPressToMove(desktop, presses++ % 2, "after a start that followed a killed copy", *next);
        next->signal(SIGTERM);
        const auto exit = next->waitForExit();
        ASSERT_TRUE(exit) << next->standardError();
        EXPECT_EQ(*exit, RunningProcess::Exit{}) << next->standardError();
    }

    platform::testing::TemporaryHome home_;
};

// -- sway --------------------------------------------------------------------------------------

TEST_F(ProbeProgram, OnSwayProbesAndSecondLaunchesLeaveTheRunningCopysBindings) {
    for (const char* tool : {"/usr/bin/wtype", "/usr/bin/foot"})
        if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed, so no binding can be pressed.";
    std::string why;
    // The program's settings, shown at its start and on a second launch, never take the focus
    // from the terminal by themselves.
    auto session = SwaySession::start(&why, outputWidth, outputHeight, "no_focus [app_id=\"com.veskor.pellory\"]\n");
    if (!session) GTEST_SKIP() << why;
    auto foot = session->run("foot", {"--app-id", "probed"});
    ASSERT_TRUE(foot && foot->started());
    const auto terminal = [](const nlohmann::json& view) { return view.value("app_id", "") == "probed"; };
    ASSERT_TRUE(session->waitForView(terminal)) << "the terminal never showed";

    // wtype gives each key a code in the order it first types it, so only its first, Escape here,
    // has the code a keyboard gives it, which sway's bindings match.
    Desktop sway{.environment = session->environment(),
                 .left = {.keyCode = 53, .modifiers = 12},
                 .right = {.keyCode = 53, .modifiers = 10}};
    sway.environment["XDG_CURRENT_DESKTOP"] = "sway";
    // Sway gets the bindings from a queue of their own, which may still be at it when the start is said.
    sway.environment["PELLORY_LOG_LEVEL"] = "debug";
    sway.boundLine = "Sway now binds 2 of our key combinations.";
    sway.focusTerminal = [&] {
        return session->command("[app_id=\"probed\"] focus") && session->waitForView([&](const nlohmann::json& view) {
            return terminal(view) && view.value("focused", false);
        });
    };
    sway.press = [&](int half) {
        const char* second = half == 0 ? "alt" : "shift";
        return session->runToEnd("wtype", {"-M", "ctrl", "-M", second, "-k", "Escape", "-m", second, "-m", "ctrl"}) ==
               0;
    };
    // sway reports no event for a floating window's move: the tree is read again until it shows.
    sway.terminalFrame = [&]() -> std::optional<Frame> {
        for (const auto& view : session->views()) {
            if (!terminal(view) || !view.contains("rect")) continue;
            const auto& rect = view["rect"];
            return Frame{rect.value("x", 0), rect.value("y", 0), rect.value("width", 0), rect.value("height", 0)};
        }
        return std::nullopt;
    };
    expectProbesToLeaveTheBindings(sway);
}

// A probe killed while it runs leaves its own bindings in sway; the running copy takes them back
// at its next look, which the first press of one of them is.
TEST_F(ProbeProgram, OnSwayAKilledProbesBindingsGoWithIt) {
    if (::access("/usr/bin/wtype", X_OK) != 0) GTEST_SKIP() << "wtype is not installed, so no binding can be pressed.";
    std::string why;
    auto session = SwaySession::start(&why, outputWidth, outputHeight, "no_focus [app_id=\"com.veskor.pellory\"]\n");
    if (!session) GTEST_SKIP() << why;
    // wtype gives Escape, its first key, the code a keyboard gives it; Ctrl+Alt and Ctrl+Shift are
    // the running copy's, Ctrl+Alt+Shift the probe's alone.
    Desktop sway{.environment = session->environment(),
                 .left = {.keyCode = 53, .modifiers = 12},
                 .right = {.keyCode = 53, .modifiers = 10}};
    sway.environment["XDG_CURRENT_DESKTOP"] = "sway";
    sway.environment["PELLORY_LOG_LEVEL"] = "debug";
    writeSettings(sway);
    if (HasFatalFailure()) return;
    auto running = start(sway);
    ASSERT_TRUE(running->waitForError(startedLine)) << running->standardError();
    ASSERT_TRUE(running->waitForError("Sway now binds 2 of our key combinations.")) << running->standardError();

    platform::testing::TemporaryHome probeHome;
    writeSettings(probeHome.path(), {{{.keyCode = 53, .modifiers = 14}, "maximize"}});
    if (HasFatalFailure()) return;
    auto environment = programEnvironment(sway.environment);
    environment["HOME"] = probeHome.path().string();
    environment["XDG_DATA_HOME"] = (probeHome.path() / "data").string();
    environment["XDG_CONFIG_HOME"] = (probeHome.path() / "config").string();
    auto probe = std::make_unique<RunningProcess>(fs::path(PELLORY_PROGRAM),
                                                  std::vector<std::string>{"--tap-probe", "120"}, environment);
    ASSERT_TRUE(probe->waitForError("Sway now binds 1 of our key combinations."))
        << probe->standardError() << probe->standardOutput();
    probe->signal(SIGKILL);
    ASSERT_TRUE(probe->waitForExit());

    ASSERT_EQ(session->runToEnd("wtype", {"-M", "ctrl", "-M", "alt", "-M", "shift", "-k", "Escape", "-m", "shift",
                                          "-m", "alt", "-m", "ctrl"}),
              0);
    EXPECT_TRUE(running->waitForError("Released 1 sway bindings that a probe (pid " + std::to_string(probe->pid()) +
                                      ") left as it ended."))
        << running->standardError();
    running->signal(SIGTERM);
    const auto exit = running->waitForExit();
    ASSERT_TRUE(exit) << running->standardError();
    EXPECT_EQ(*exit, RunningProcess::Exit{}) << running->standardError();
}

// -- KWin ---------------------------------------------------------------------------------------

// The viewer's window in a script (called the terminal, as on the other desktops), and whether it
// is the active one; KWin 5 and Plasma 6 name them differently.
constexpr const char* kwinTerminal = R"(
const windows = Array.from(workspace.windowList ? workspace.windowList() : workspace.clientList());
const terminal = windows.find((w) => String(w.resourceClass) === 'gcr-viewer');
const active = () => (workspace.activeWindow !== undefined ? workspace.activeWindow : workspace.activeClient);
const frame = () => terminal ? [terminal.frameGeometry.x, terminal.frameGeometry.y, terminal.frameGeometry.width,
                                terminal.frameGeometry.height, active() === terminal ? 1 : 0].join(',') : 'none';
)";

std::optional<std::pair<Frame, bool>> kwinTerminalFrame(KWinScripts& scripts, const std::string& before = {}) {
    const auto text = scripts.run(std::string(kwinTerminal) + before + "answer(frame());");
    std::smatch match;
    if (!text || !std::regex_match(*text, match, std::regex(R"((-?\d+),(-?\d+),(\d+),(\d+),([01]))"))) return {};
    return std::pair(Frame{std::stoi(match[1]), std::stoi(match[2]), std::stoi(match[3]), std::stoi(match[4])},
                     match[5] == "1");
}

TEST_F(ProbeProgram, OnKWinProbesAndSecondLaunchesLeaveTheRunningCopysBindings) {
    for (const char* tool : {"/usr/bin/gcr-viewer", "/usr/bin/gdbus", "/usr/bin/dbus-monitor"})
        if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed, so no binding can be watched.";
    if (!fs::exists("/etc/ssl/certs/ca-certificates.crt"))
        GTEST_SKIP() << "No certificates to show are installed (package ca-certificates).";
    const fs::path typer = PELLORY_FAKE_INPUT_TYPER;
    // The entry KWin reads to let the typer use its fake input; KWin's own tiling at the screen's
    // edges stays out of the way.
    const auto entry =
        "[Desktop Entry]\nType=Application\nName=Pellory keystrokes\nExec=" + fs::canonical(typer).string() +
        "\nX-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\n";
    std::string why;
    auto session = KWinSession::start(
        &why,
        {.width = outputWidth,
         .height = outputHeight,
         .homeFiles = {{".local/share/applications/pellory-typer.desktop", entry},
                       {".config/kwinrc", "[Windows]\nElectricBorderTiling=false\nElectricBorderMaximize=false\n"}}});
    if (!session) GTEST_SKIP() << why;
    // The program runs as the test's user, KWin as the session's: the folder where the program
    // leaves its scripts for KWin belongs to the session's user, as a desktop's own would.
    struct stat runtime {};
    ASSERT_EQ(::stat(session->runtimeFolder().c_str(), &runtime), 0);
    const auto programScripts = session->runtimeFolder() / "pellory-kwin";
    fs::create_directories(programScripts);
    ASSERT_EQ(::chown(programScripts.c_str(), runtime.st_uid, runtime.st_gid), 0);
    KWinScripts scripts(*session);
    // foot shows no window on this headless KWin: another program's window stands in for it, a
    // certificate viewer's.
    auto viewer = session->run("gcr-viewer", {"/etc/ssl/certs/ca-certificates.crt"}, {{"GDK_BACKEND", "wayland"}});
    ASSERT_TRUE(viewer && viewer->started());
    std::optional<std::pair<Frame, bool>> shown;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!(shown = kwinTerminalFrame(scripts)) && std::chrono::steady_clock::now() < deadline) {}
    ASSERT_TRUE(shown) << "the viewer never showed";

    Desktop kwin{.environment = session->environment(),
                 .left = {.keyCode = 38, .modifiers = 12},
                 .right = {.keyCode = 40, .modifiers = 12}};
    kwin.environment["XDG_CURRENT_DESKTOP"] = "KDE";
    kwin.focusTerminal = [&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        do {
            const auto read = kwinTerminalFrame(
                scripts,
                "if (terminal) { if (workspace.activeWindow !== undefined) workspace.activeWindow = terminal; "
                "else workspace.activeClient = terminal; }\n");
            if (read && read->second) return true;
        } while (std::chrono::steady_clock::now() < until);
        return false;
    };
    // Typed through KWin's fake input, once kglobalaccel lists the running copy's action for it
    // ("key-<key>-<event flags>", Ctrl+Alt being 786432): a copy just started registers its
    // shortcuts a moment after it says it started.
    kwin.press = [&](int half) {
        const std::string action = half == 0 ? "key-38-786432" : "key-40-786432";
        const auto registered = [&] {
            RunningProcess gdbus(
                "/usr/bin/gdbus",
                {"call", "--address", session->busAddress(), "--dest", "org.kde.kglobalaccel", "--object-path",
                 "/component/pellory", "--method", "org.kde.kglobalaccel.Component.shortcutNames"},
                {{"PATH", "/usr/bin:/bin"}});
            const auto exit = gdbus.waitForExit();
            return exit && exit->status == 0 && gdbus.standardOutput().find("'" + action + "'") != std::string::npos;
        };
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        bool listed = false;
        while (!(listed = registered()) && std::chrono::steady_clock::now() < until) {}
        if (!listed) return false;
        auto typing = session->run(PELLORY_FAKE_INPUT_TYPER, {half == 0 ? "j:control+option" : "k:control+option"});
        return typing && typing->waitForOutput("typed", std::chrono::seconds(30));
    };
    kwin.terminalFrame = [&]() -> std::optional<Frame> {
        const auto read = kwinTerminalFrame(scripts);
        if (!read) return std::nullopt;
        return read->first;
    };
    expectProbesToLeaveTheBindings(kwin);
}

// -- GNOME Shell --------------------------------------------------------------------------------

// Pellory's extension's answer to a call, as gdbus prints answers; nothing when the call failed. The
// test runs as root, whom the extension lets in.
std::optional<std::string> callExtension(GnomeShellSession& session, const std::string& method,
                                         const std::vector<std::string>& arguments = {}) {
    // The extension serves where its door on the bus says.
    const auto address = session.doorAddress("com.veskor.pellory.GnomeShell", "/com/veskor/pellory/GnomeShell",
                                             "com.veskor.pellory.GnomeShellDoor.Address");
    if (address.empty()) return std::nullopt;
    return session.callPeer(address, "/com/veskor/pellory/GnomeShell", "com.veskor.pellory.GnomeShell." + method,
                            arguments);
}

TEST_F(ProbeProgram, OnGnomeShellProbesAndSecondLaunchesLeaveTheRunningCopysBindings) {
    for (const char* tool : {"/usr/bin/foot", "/usr/bin/gdbus"})
        if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed, so no binding can be watched.";
    const auto extension = fs::temp_directory_path() / ("pellory-probe-extension-" + std::to_string(::getpid()));
    fs::remove_all(extension);
    fs::copy(PELLORY_GNOME_EXTENSION_FOLDER, extension, fs::copy_options::recursive);
    std::ofstream(extension / "program", std::ios::trunc) << PELLORY_PROGRAM << "\n";
    std::string why;
    auto session = GnomeShellSession::start(&why, {{"pellory@veskor.com", extension}}, outputWidth, outputHeight);
    fs::remove_all(extension);
    if (!session) GTEST_SKIP() << why;
    ASSERT_TRUE(session->waitForName("com.veskor.pellory.GnomeShell")) << "the extension did not come up";
    // The session's user has no login shell: the terminal runs one that stays.
    auto foot = session->run("foot", {"--app-id", "probed", "sh", "-c", "exec cat > /dev/null"});
    ASSERT_TRUE(foot && foot->started());
    const std::string pid = std::to_string(foot->pid());

    // Pressed as kernel key codes: Ctrl, Alt, then J or K.
    Desktop gnome{.environment = session->environment(),
                  .left = {.keyCode = 38, .modifiers = 12},
                  .right = {.keyCode = 40, .modifiers = 12}};
    gnome.environment["XDG_CURRENT_DESKTOP"] = "GNOME";
    gnome.focusTerminal = [&] {
        return session->waitUntil([&] {
            const auto focused = callExtension(*session, "FocusedWindow");
            std::smatch match;
            if (focused && std::regex_search(*focused, match, std::regex(R"(^\(uint64 \d+, (\d+),)")) &&
                match[1] == pid)
                return true;
            callExtension(*session, "ActivateApplication", {pid});
            return false;
        });
    };
    gnome.press = [&](int half) { return session->pressKeys({29, 56, half == 0 ? 36u : 37u}); };
    gnome.terminalFrame = [&]() -> std::optional<Frame> {
        const auto windows = callExtension(*session, "Windows");
        std::smatch match;
        if (!windows || !std::regex_search(*windows, match,
                                           std::regex("\\((uint64 )?\\d+, " + pid +
                                                      R"(, '[^']*', \((-?\d+), (-?\d+), (\d+), (\d+)\)\))")))
            return std::nullopt;
        return Frame{std::stoi(match[2]), std::stoi(match[3]), std::stoi(match[4]), std::stoi(match[5])};
    };
    ASSERT_TRUE(session->waitUntil([&] {
        const auto frame = gnome.terminalFrame();
        return frame && frame->width > 0;
    })) << "the terminal never showed";
    expectProbesToLeaveTheBindings(gnome);
}

}  // namespace
}  // namespace probetests
}  // namespace pellory
