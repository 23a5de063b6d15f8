// The real program on real headless Wayland compositors (sway, KWin, GNOME Shell), none of which
// offers an X server: it must come up on Qt's Wayland platform, show its first-launch windows
// there and quit cleanly. On sway the test reads the windows from the compositor's tree; pictures
// of the screen (grim on sway, the compositor's own on KWin and GNOME Shell) are kept in
// screenshots/ beside the test's build folder, to be looked at as a user would.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QImage>
#include <QRect>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "Pellory/program/tests/KWinScripts.h"
#include "Pellory/program/tests/KeystrokeTable.h"
#include "Pellory/testing/ProgramPreferences.h"
#include "PlatformKit/defaults/Defaults.h"
#include "PlatformKit/keyboard/KeyCodeTable.h"
#include "PlatformKit/testing/GnomeShellSession.h"
#include "PlatformKit/testing/KWinSession.h"
#include "PlatformKit/testing/RunningProcess.h"
#include "PlatformKit/testing/SwaySession.h"
#include "PlatformKit/testing/TemporaryHome.h"
#include "PlatformKit/testing/RawTerminal.h"

namespace pellory {
namespace {

namespace fs = std::filesystem;
using platform::testing::GnomeShellSession;
using platform::testing::KWinSession;
using platform::testing::RunningProcess;
using platform::testing::SwaySession;

constexpr const char* waylandStartedLine = "Started: the engines and the windows of the first launch are up";
constexpr const char* waylandPlatformLine = "Pellory shows its windows through Qt's wayland platform";

// A view's title and program; either may be null in sway's tree.
std::string field(const nlohmann::json& view, const char* name) {
    const auto found = view.find(name);
    return found != view.end() && found->is_string() ? found->get<std::string>() : std::string();
}

bool isPellory(const nlohmann::json& view, const char* title) {
    return field(view, "app_id") == "com.veskor.pellory" && field(view, "name").find(title) != std::string::npos;
}

// The launch toast, placed by the compositor and gone again: it comes two seconds after the
// start, later on a loaded machine, and would otherwise be pictured beside what a test watches.
bool launchToastCameAndWent(RunningProcess& process) {
    return process.waitForError("The compositor placed the panel pellory-toast (") &&
           process.waitForError("The panel pellory-toast left the screen");
}

// Up on the Wayland platform, without Qt's complaints, and it quits when asked.
void expectRunsOnWaylandAndQuits(RunningProcess& process) {
    ASSERT_TRUE(process.waitForError(waylandStartedLine)) << process.standardError();
    EXPECT_NE(process.standardError().find(waylandPlatformLine), std::string::npos) << process.standardError();
    process.signal(SIGTERM);
    const auto exit = process.waitForExit();
    ASSERT_TRUE(exit) << process.standardError();
    EXPECT_EQ(*exit, RunningProcess::Exit{}) << process.standardError();
    EXPECT_EQ(process.standardError().find("qt.qpa"), std::string::npos) << process.standardError();
    EXPECT_EQ(process.standardError().find("does not support"), std::string::npos) << process.standardError();
}

// `program` copied into `folder` as plain-window, which no desktop entry names: with another
// app id or class, a terminal's program shows a plain window.
fs::path plainWindowProgram(const fs::path& program, const fs::path& folder) {
    const auto copy = folder / "plain-window";
    fs::copy_file(program, copy, fs::copy_options::overwrite_existing);
    fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    return copy;
}

class WaylandProgram : public ::testing::Test {
protected:
    // The program as a client of the session, in a home of its own, its Qt platform left to it.
    std::unique_ptr<RunningProcess> launch(std::map<std::string, std::string> environment) {
        environment.insert_or_assign("HOME", home_.path().string());
        environment.insert_or_assign("XDG_DATA_HOME", (home_.path() / "data").string());
        environment.insert_or_assign("XDG_CONFIG_HOME", (home_.path() / "config").string());
        environment.try_emplace("PELLORY_LOG_LEVEL", "info");
        environment.erase("QT_QPA_PLATFORM");
        environment.erase("DISPLAY");
        auto process =
            std::make_unique<RunningProcess>(fs::path(PELLORY_PROGRAM), std::vector<std::string>{}, environment);
        EXPECT_TRUE(process->started());
        return process;
    }

    platform::testing::TemporaryHome home_;
};

// A session that names a compositor that is not there, with no X server beside it: a sentence
// saying what is missing, not Qt's abort.
TEST_F(WaylandProgram, WithNoPlatformThatCanStartItSaysWhatIsMissing) {
    auto process = launch({{"XDG_RUNTIME_DIR", home_.path().string()},
                           {"WAYLAND_DISPLAY", "wayland-gone"},
                           {"XDG_SESSION_TYPE", "wayland"},
                           {"PATH", "/usr/bin:/bin"}});
    const auto exit = process->waitForExit();
    ASSERT_TRUE(exit) << process->standardError();
    EXPECT_EQ(*exit, (RunningProcess::Exit{.status = 1})) << process->standardError();
    const std::string missing = "Pellory cannot show its windows: no Wayland compositor listens at " +
                                (home_.path() / "wayland-gone").string() +
                                ", and no X server is offered beside it (DISPLAY is not set). Start it inside your "
                                "desktop session, install what is missing, or run a probe such as --diagnose.\n";
    EXPECT_TRUE(process->standardError().ends_with(missing)) << process->standardError();
    EXPECT_EQ(process->standardError().find("qt.qpa"), std::string::npos) << process->standardError();
}

// One suite per compositor, so each has its own time limit.
class SwayProgram : public WaylandProgram {
protected:
    // The selection bar asked for over a terminal's highlighted text, by the pointer, and gone as
    // its user expects; the pointer stands on a second output when asked.
    void expectTheSelectionBarOnSway(bool pointerOnSecondOutput);
};
class KWinProgram : public WaylandProgram {
protected:
    // The program's environment in a KDE Plasma session on `session`.
    static auto plasmaEnvironment(KWinSession& session, bool debug = true) {
        auto environment = session.environment();
        environment["XDG_SESSION_TYPE"] = "wayland";
        environment["XDG_CURRENT_DESKTOP"] = "KDE";
        if (debug) environment["PELLORY_LOG_LEVEL"] = "debug";
        return environment;
    }
    // The selection bar asked for over a window's highlighted text, by the pointer, and gone as its
    // user expects; the pointer stands on a second output when asked.
    void expectTheSelectionBarOnKWin(bool pointerOnSecondOutput);
    // Types `steps` through the session's fake input; true once typed.
    static bool typeOn(KWinSession& session, const std::vector<std::string>& steps) {
        auto typing = session.run(PELLORY_FAKE_INPUT_TYPER, steps);
        return typing && typing->waitForOutput("typed", std::chrono::seconds(30));
    }
};
class GnomeShellProgram : public WaylandProgram {};

TEST_F(SwayProgram, ItsWindowsAreWaylandWindowsAndArePictured) {
    std::string why;
    auto session = SwaySession::start(&why);
    if (!session) GTEST_SKIP() << why;
    // Started from a console, as sway often is, the session says it is a "tty": the program must
    // still see the compositor it runs in.
    auto environment = session->environment();
    environment["XDG_SESSION_TYPE"] = "tty";
    auto process = launch(environment);
    ASSERT_TRUE(process->waitForError(waylandStartedLine)) << process->standardError();
    // The settings window and the welcome of a first launch, each a window of the program's own
    // (xdg_shell: the session has no Xwayland to fall back on).
    const auto settings = session->waitForView([](const nlohmann::json& view) { return isPellory(view, "Settings"); });
    ASSERT_TRUE(settings) << session->tree()->dump(1) << process->standardError();
    EXPECT_EQ(field(*settings, "shell"), "xdg_shell");
    const auto welcome = session->waitForView([](const nlohmann::json& view) { return isPellory(view, "Welcome"); });
    ASSERT_TRUE(welcome) << session->tree()->dump(1);
    // The launch toast is no window of the layout but a layer surface: the toast's own test
    // watches it.
    if (::access("/usr/bin/grim", X_OK) == 0) {
        const auto picture = fs::absolute("screenshots") / "sway-first-launch.png";
        fs::create_directories(picture.parent_path());
        EXPECT_EQ(session->runToEnd("grim", {picture.string()}), 0);
        EXPECT_GT(fs::file_size(picture), 0u);
        RecordProperty("screenshot", picture.string());
    }
    expectRunsOnWaylandAndQuits(*process);
}

// Run from a terminal of the session, as the settings window says: one line per backend, and what
// the program logs meanwhile (here every info line) follows the report, never inside it.
TEST_F(SwayProgram, DiagnoseKeepsTheLogOutOfTheReport) {
    std::string why;
    auto session = SwaySession::start(&why);
    if (!session) GTEST_SKIP() << why;
    auto environment = session->environment();
    environment["XDG_SESSION_TYPE"] = "wayland";
    environment["XDG_CURRENT_DESKTOP"] = "sway";
    environment["PELLORY_LOG_LEVEL"] = "info";
    environment.insert_or_assign("HOME", home_.path().string());
    environment.insert_or_assign("XDG_CONFIG_HOME", (home_.path() / "config").string());
    environment.insert_or_assign("XDG_DATA_HOME", (home_.path() / "data").string());
    RunningProcess process(fs::path(PELLORY_PROGRAM), {"--diagnose"}, environment);
    const auto exit = process.waitForExit();
    ASSERT_TRUE(exit) << process.standardError();
    EXPECT_EQ(exit->status, 0) << process.standardError();
    EXPECT_EQ(process.standardError(), "");
    const auto& text = process.standardOutput();
    EXPECT_TRUE(text.starts_with("Pellory diagnostics\n")) << text;
    for (const char* line : {"  windows        : sway IPC — ", "  shortcuts      : sway bindings — ",
                             "  keystrokes     : virtual keyboard — ", "  clipboard      : data control — "}) {
        const auto at = text.find(line);
        EXPECT_NE(at, std::string::npos) << line << "\n" << text;
        EXPECT_EQ(text.find(line, at + 1), std::string::npos) << line << "\n" << text;
    }
    const auto noted = text.find("\nNoted in the log while reading:\n");
    ASSERT_NE(noted, std::string::npos) << text;
    EXPECT_LT(text.find("Trackpad:"), noted) << text;
    EXPECT_EQ(text.substr(0, noted).find(" info: "), std::string::npos) << text;
    EXPECT_EQ(text.find("error:"), std::string::npos) << text;
}

// A picture written whole at `written` (the session's own folder), read from there and kept as
// `kept` beside the build, where another run of the test may be writing its own.
QImage keptPicture(const fs::path& written, const fs::path& kept) {
    fs::create_directories(kept.parent_path());
    std::error_code failed;
    fs::copy_file(written, kept, fs::copy_options::overwrite_existing, failed);
    EXPECT_FALSE(failed) << failed.message();
    return QImage(QString::fromStdString(written.string())).convertToFormat(QImage::Format_RGB32);
}

// A picture of the whole output, kept as `file`; an empty image when grim failed.
QImage picture(SwaySession& session, const fs::path& file) {
    const auto written = session.runtimeFolder() / file.filename();
    if (session.runToEnd("grim", {written.string()}) != 0) return {};
    return keptPicture(written, file);
}

// Pictures taken by `take` until two in a row agree and differ from `unlike` (the screen before,
// within 40 tries): the windows have drawn and stopped moving.
QImage settledBy(const std::function<QImage()>& take, const QImage& unlike = {}) {
    QImage last = take();
    for (int tries = 0; tries < 40 && !last.isNull(); ++tries) {
        QImage again = take();
        if (again == last && again != unlike) break;
        last = again;
    }
    return last;
}

QImage settledPicture(SwaySession& session, const fs::path& file) {
    return settledBy([&] { return picture(session, file); });
}

// The smallest rectangle holding every pixel that differs between two pictures of one output,
// those in `ignored` left out.
QRect changed(const QImage& before, const QImage& after, const QRect& ignored = {}) {
    QRect box;
    if (before.size() != after.size()) return box;
    for (int y = 0; y < after.height(); ++y) {
        const auto* a = reinterpret_cast<const QRgb*>(before.constScanLine(y));
        const auto* b = reinterpret_cast<const QRgb*>(after.constScanLine(y));
        for (int x = 0; x < after.width(); ++x)
            if (a[x] != b[x] && !ignored.contains(x, y)) box |= QRect(x, y, 1, 1);
    }
    return box;
}

// What changed on an output since `before`, pictured by `take` until `done` holds for it (within 30
// seconds): the last box seen. A picture whose change `redrawn` says is no part of what is watched
// for (a window drawn again meanwhile) becomes the one later pictures are compared with.
QRect watchChange(const std::function<QImage()>& take, const QImage& before, const std::function<bool(QRect)>& done,
                  const QRect& ignored = {}, const std::function<bool(QRect)>& redrawn = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    QImage base = before;
    QRect box;
    do {
        const QImage shot = take();
        box = changed(base, shot, ignored);
        if (redrawn && !box.isEmpty() && redrawn(box)) {
            base = shot;
            box = QRect();
        }
    } while (!done(box) && std::chrono::steady_clock::now() < deadline);
    return box;
}

std::string frameText(const QRect& box) {
    return std::to_string(box.x()) + "," + std::to_string(box.y()) + " " + std::to_string(box.width()) + "x" +
           std::to_string(box.height());
}

// A panel by the tray with no icon to stand under (none is known on Wayland): at the tray's end of
// the top edge of the room the bars leave, off its corner by the panel's gap and margin.
void expectAtTheTraysEnd(const QRect& panel, const QRect& room) {
    EXPECT_EQ(panel.right(), room.right() - 8) << frameText(panel) << " in " << frameText(room);
    EXPECT_EQ(panel.top(), room.top() + 8) << frameText(panel) << " in " << frameText(room);
    EXPECT_LT(panel.width(), room.width() / 2) << frameText(panel) << " in " << frameText(room);
}

// Whether a line came through the FIFO `fifo` within 30 seconds. A FIFO's reader opened without
// waiting sees its next writer's line once it comes.
bool heardFrom(const fs::path& fifo) {
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    pollfd wait{fd, POLLIN, 0};
    const bool said = ::poll(&wait, 1, 30000) == 1 && (wait.revents & POLLIN);
    ::close(fd);
    return said;
}

// A foot (its app id `appId`) whose shell runs `script`, with `typed` as its $1 and its FIFO to the
// test (appId + "-ready" in the session's runtime folder) as its $0, once the shell has said through
// it that it reads; nothing when it never did.
std::unique_ptr<RunningProcess> startTerminal(SwaySession& session, const std::string& appId, const std::string& script,
                                              const fs::path& typed) {
    const auto ready = session.runtimeFolder() / (appId + "-ready");
    if (::mkfifo(ready.c_str(), 0666) != 0) return nullptr;
    auto foot = session.run(
        "foot", {"--app-id", appId, "sh", "-c", "echo > \"$0\"; " + script, ready.string(), typed.string()});
    if (!foot || !foot->started()) return nullptr;
    return heardFrom(ready) ? std::move(foot) : nullptr;
}

// The launch toast, shown while a terminal has the keyboard: the terminal keeps the focus and the
// text typed meanwhile, and the toast stands at the tray's end of the top edge, off the output's
// corner by the panel's gap and margin, as on X11 without an icon to stand by. Read from pictures
// of the output (sway's tree holds windows, and the toast is none).
TEST_F(SwayProgram, TheToastLeavesTheKeyboardToTheTerminalAndStandsAtTheTopRight) {
    for (const char* tool : {"/usr/bin/grim", "/usr/bin/wtype", "/usr/bin/foot"})
        if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed, so the toast cannot be watched.";
    std::string why;
    // The windows of a first launch open beside the terminal without taking its focus, so only the
    // toast could take it.
    auto session =
        SwaySession::start(&why, 1600, 1000, "no_focus [app_id=\"com.veskor.pellory\" title=\"Settings|Welcome\"]\n");
    if (!session) GTEST_SKIP() << why;
    const auto typed = session->runtimeFolder() / "typed";
    const std::string expected = "duringafter\n";
    auto foot = startTerminal(*session, "typed", "head -c " + std::to_string(expected.size()) + " > \"$1\"", typed);
    ASSERT_TRUE(foot) << "the terminal's shell never said it reads";
    const auto footFocused = [](const nlohmann::json& view) {
        return view.value("app_id", "") == "typed" && view.value("focused", false);
    };
    ASSERT_TRUE(session->waitForView(footFocused));

    auto process = launch(session->environment());
    ASSERT_TRUE(process->waitForError(waylandStartedLine)) << process->standardError();
    ASSERT_TRUE(session->waitForView([](const nlohmann::json& view) { return isPellory(view, "Settings"); }));
    ASSERT_TRUE(session->waitForView([](const nlohmann::json& view) { return isPellory(view, "Welcome"); }));
    // The output once the windows have settled (two pictures alike), before the toast comes.
    const auto folder = fs::absolute("screenshots");
    fs::create_directories(folder);
    // The toast came after the last picture without it began.
    auto missedAt = std::chrono::steady_clock::now();
    const QImage before = settledPicture(*session, folder / "sway-before-toast.png");
    ASSERT_FALSE(before.isNull());

    const auto shotFile = folder / "sway-toast.png";
    auto takenAt = missedAt;
    // The toast stands at the top edge; a change lower down is a window drawn again after the
    // settled picture (a title bar showing the focus anew).
    const QRect toast = watchChange(
        [&] {
            missedAt = takenAt;
            takenAt = std::chrono::steady_clock::now();
            return picture(*session, shotFile);
        },
        before, [](QRect box) { return !box.isEmpty(); }, {},
        [&](QRect box) { return box.top() > before.height() / 10; });
    ASSERT_FALSE(toast.isEmpty()) << process->standardError();
    RecordProperty("screenshot", shotFile.string());

    EXPECT_EQ(session->runToEnd("wtype", {"during"}), 0);
    // Still on screen after the typing, and the terminal still has the keyboard. The toast goes by
    // itself 3.4 s after it was shown, which a loaded machine draws later, so only a picture ended
    // well within that can tell.
    const auto afterTyping = changed(before, picture(*session, folder / "sway-toast-after-typing.png"));
    const bool inTime = std::chrono::steady_clock::now() - missedAt < std::chrono::milliseconds(2500);
    if (inTime) {
        EXPECT_TRUE(afterTyping.intersects(toast));
    }
    const auto views = session->views();
    EXPECT_TRUE(std::any_of(views.begin(), views.end(), footFocused)) << session->tree()->dump(1);
    expectAtTheTraysEnd(toast, before.rect());

    EXPECT_EQ(session->runToEnd("wtype", {"after", "-k", "Return"}), 0);
    ASSERT_TRUE(foot->waitForExit(std::chrono::seconds(30))) << "the terminal did not get its line";
    std::ifstream file(typed, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, expected);
    expectRunsOnWaylandAndQuits(*process);
}

// The keystroke rows on sway, the shortcuts typed on a virtual keyboard with the US layout by the
// codes a real keyboard sends: Pellory types on a virtual keyboard of its own, whose modifiers
// are its own, so each keystroke carries exactly its keys while the user's keyboard holds Ctrl
// and Alt. A terminal (foot) gets Ctrl+Shift+C, which foot takes for its own copy, and
// Ctrl+Shift+W, so its program is never interrupted.
TEST_F(SwayProgram, EachKeystrokeTypesExactlyItsRowAndFiresNoOtherShortcut) {
    if (::access("/usr/bin/foot", X_OK) != 0) GTEST_SKIP() << "foot is not installed, so the keys cannot be watched.";
    std::string why;
    auto session = SwaySession::start(&why, 1600, 1000, "no_focus [app_id=\"com.veskor.pellory\"]\n");
    if (!session) GTEST_SKIP() << why;
    pellory::testing::writeProgramPreferences(home_.path(), {{"hasCompletedWelcome", platform::PropertyValue(true)}});
    if (HasFatalFailure()) return;
    pellory::testing::writeKeystrokeMappings(home_.path() / "data" / "com.veskor.pellory");
    auto process = launch(session->environment());
    ASSERT_TRUE(process->waitForError(waylandStartedLine)) << process->standardError();

    const auto plain = plainWindowProgram("/usr/bin/foot", session->runtimeFolder());
    const auto type = [&](const std::string& step) {
        auto typing = session->run(PELLORY_FAKE_INPUT_TYPER, {"virtual:us", step});
        return typing && typing->waitForOutput("typed", std::chrono::seconds(30));
    };
    const pellory::testing::KeystrokeDesk desk{
        .open =
            [&](bool terminal, std::size_t count) {
                const std::string appId = terminal ? "foot" : "plain-window";
                auto receiver = platform::testing::RawTerminal::start(
                    [&](const std::vector<std::string>& arguments) {
                        return terminal ? session->run("foot", arguments) : session->run(plain.string(), arguments);
                    },
                    session->runtimeFolder(), count,
                    terminal ? std::vector<std::string>{} : std::vector<std::string>{"--app-id=plain-window"});
                const auto focused = [&](const nlohmann::json& view) {
                    return field(view, "app_id") == appId && view.value("focused", false);
                };
                if (receiver && !session->waitForView(focused)) return decltype(receiver)();
                return receiver;
            },
        .press = [&](const pellory::testing::KeystrokeRow& row) { return type(row.letter + std::string(":control+option")); },
        .letGo = [] { return true; },
        .typeZ = [&] { return type("z:none"); }};
    pellory::testing::expectKeystrokeTable(*process, desk, pellory::testing::typedExactly,
                                           pellory::testing::typedAsATerminalsKeys);
    if (HasFatalFailure()) return;
    expectRunsOnWaylandAndQuits(*process);
}

// The bindings' codes of the keys the tests' shortcuts use (with Ctrl+Alt, the modifiers 12). wtype
// gives each key a code in the order it first types it, so only its first, Escape on sway, has
// the code a keyboard gives it, which sway's bindings match; GNOME and KWin keep Ctrl+Alt+Escape
// for themselves, so there the tests use Ctrl+Alt+N.
constexpr int escapeKeyCode = 53;
constexpr int nKeyCode = 45;

// What a user who asks for `action` (its coding's case name) by a shortcut has set: the welcome
// done, `settings` beside it, Ctrl+Alt and the key `keyCode` bound to the action.
void writeShortcutSettings(const fs::path& home, platform::PropertyDictionary settings, int keyCode,
                           const std::string& action, const std::string& value = "{}") {
    settings.insert_or_assign("hasCompletedWelcome", platform::PropertyValue(true));
    pellory::testing::writeProgramPreferences(home, settings);
    if (::testing::Test::HasFatalFailure()) return;
    const auto support = home / "data" / "com.veskor.pellory";
    fs::create_directories(support);
    std::ofstream(support / "mappings.json")
        << R"({"schemaVersion": 1, "mappings": [
        {"id": "00000000-0000-0000-0000-000000000001", "isEnabled": true, "name": "",
         "trigger": {"hotkey": {"_0": {"keyCode": )"
        << keyCode << R"(, "modifiers": 12}}}, "action": {")" << action << R"(": )" << value << R"(}}]})";
}

// The selection bar only when asked, by Ctrl+Alt and the key of `keyCode`.
void writeSelectionSettings(const fs::path& home, int keyCode) {
    writeShortcutSettings(home, {{"selectionMode", platform::PropertyValue("onDemand")}}, keyCode, "showSelectionBar");
}

// What a user does around the selection bar, the way one desktop lets a test do it; each step
// says whether it was done.
struct SelectionBarDesk {
    std::string name;  // prefixes the pictures' names
    // The whole output, kept as screenshots/<name>; a null image when none was taken.
    std::function<QImage(const std::string&)> picture;
    std::function<bool()> focusFirst;  // the window where text is highlighted takes the focus
    std::function<bool()> highlight;   // new text is highlighted there
    std::function<bool()> focusOther;  // another window takes the focus
    std::function<bool()> pressShortcut;
    std::string shown;  // the program's line once the bar stands on the output
    // Moves the pointer to `pointer` (output pixels, y down) before the bar is asked for, where the
    // desktop lets a test move it; the bar then stands just above it.
    std::function<bool()> movePointer;
    QPoint pointer;
    // The frame of the output under the pointer, in the pictures' points, where the bar stands
    // whole; empty where not checked.
    QRect pointerOutput;
    std::function<bool()> gone;  // the bar has left the output
    // Escape alone, and whether the window where the text was highlighted had it then; none where
    // the desktop keeps Escape alone for itself.
    std::function<bool()> pressEscape;
    std::function<bool()> escapeReached;
    // What the windows of the test said, for a failure's message.
    std::function<std::string()> said = [] { return std::string(); };
    // A part of the output that changes by itself (a clock), left out of the comparisons.
    QRect changesByItself = {};
};

// What changed on the output since `before`, pictured as `name` until `done` holds for it.
QRect watchOutput(const SelectionBarDesk& desk, const QImage& before, const std::string& name,
                  const std::function<bool(QRect)>& done) {
    return watchChange([&] { return desk.picture(name); }, before, done, desk.changesByItself);
}

// The output before the shortcut, once still, and the bar drawn on it after; an empty rectangle
// when the bar never came.
std::pair<QImage, QRect> showSelectionBar(RunningProcess& process, const SelectionBarDesk& desk,
                                          const std::string& name) {
    const QImage before = settledBy([&] { return desk.picture("before-" + name); });
    EXPECT_FALSE(before.isNull());
    if (!desk.pressShortcut() || !process.waitForNextError(desk.shown)) return {before, QRect()};
    return {before, watchOutput(desk, before, name, [](QRect box) { return !box.isEmpty(); })};
}

// The selection bar, asked for by the shortcut over highlighted text, goes when another window
// takes the focus, and, where the desktop lets the program have Escape alone, on Escape, which the
// window then gets as typed. Then the program quits, having logged each dismissal.
void expectTheSelectionBarToGo(RunningProcess& process, const fs::path& home, const SelectionBarDesk& desk) {
    // The selection's own notes (what it read, why it showed nothing) are kept in the program's log.
    const auto programLog = [&] {
        return platform::testing::readFixtureFile(home / "data" / "com.veskor.pellory" / "pellory.log");
    };
    ASSERT_TRUE(desk.focusFirst()) << "the first window never took the focus\n" << desk.said();
    ASSERT_TRUE(desk.highlight());
    if (desk.movePointer) {
        ASSERT_TRUE(desk.movePointer()) << "the pointer never moved";
    }
    const QRect shownBar = showSelectionBar(process, desk, desk.name + "-selection-bar.png").second;
    ASSERT_FALSE(shownBar.isEmpty()) << process.standardError() << programLog();
    // The text's place is unknown here: the bar stands centred 16 points above the pointer.
    if (desk.movePointer) {
        EXPECT_NEAR(shownBar.center().x(), desk.pointer.x(), 30)
            << "the bar stands at " << shownBar.x() << "," << shownBar.y() << "\n"
            << process.standardError();
        EXPECT_NEAR(shownBar.bottom(), desk.pointer.y() - 16, 30)
            << "the bar stands at " << shownBar.x() << "," << shownBar.y();
        if (!desk.pointerOutput.isEmpty()) {
            EXPECT_TRUE(desk.pointerOutput.contains(shownBar))
                << "the bar stands at " << shownBar.x() << "," << shownBar.y() << " " << shownBar.width() << "x"
                << shownBar.height() << ", not whole on its output";
        }
    }
    ASSERT_TRUE(desk.focusOther()) << "the other window never took the focus\n" << desk.said();
    ASSERT_TRUE(desk.gone()) << "the bar stayed when another window took the focus\n" << process.standardError();

    if (desk.pressEscape) {
        ASSERT_TRUE(desk.focusFirst()) << "the first window never took the focus back\n" << desk.said();
        ASSERT_TRUE(desk.highlight());
        const auto [before, bar] = showSelectionBar(process, desk, desk.name + "-selection-bar-again.png");
        ASSERT_FALSE(bar.isEmpty()) << process.standardError() << programLog();
        EXPECT_TRUE(desk.pressEscape());
        ASSERT_TRUE(desk.gone()) << "the bar stayed after Escape\n" << process.standardError();
        // The output is as it was before the bar.
        EXPECT_TRUE(watchOutput(desk, before, desk.name + "-selection-bar-gone.png", [](QRect box) {
                        return box.isEmpty();
                    }).isEmpty());
        EXPECT_TRUE(desk.escapeReached()) << "the window got no Escape once the bar let it go";
    }
    expectRunsOnWaylandAndQuits(process);
    // The program's own account of each dismissal.
    const auto log = programLog();
    EXPECT_NE(log.find("took the focus"), std::string::npos) << log;
    if (desk.pressEscape) {
        EXPECT_NE(log.find("panels hidden: Escape pressed"), std::string::npos) << log;
    }
}

// The selection bar on sway, asked for by the shortcut over text highlighted in a terminal: it goes
// when another window takes the focus, and on Escape, which the terminal then gets as typed.
TEST_F(SwayProgram, TheSelectionBarGoesOnEscapeAndWhenAnotherWindowTakesTheFocus) { expectTheSelectionBarOnSway(false); }

// The same with the pointer on a second output, smaller, right of the one with the terminals and
// the focus: the bar stands by the pointer there.
TEST_F(SwayProgram, TheSelectionBarStandsByThePointerOnTheSecondOutput) { expectTheSelectionBarOnSway(true); }

void SwayProgram::expectTheSelectionBarOnSway(bool pointerOnSecondOutput) {
    for (const char* tool :
         {"/usr/bin/wtype", "/usr/bin/foot", "/usr/bin/wl-copy", "/usr/bin/wl-paste", "/usr/bin/grim"})
        if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed, so no selection can be made.";
    std::string why;
    // The pointer is drawn into sway's pictures, in the shape of the surface under it: hidden once
    // it stands still, so the bar is all that changes.
    // On two outputs the focus stays where it is put, whatever the pointer does.
    auto session = SwaySession::start(
        &why, 1600, 1000,
        "no_focus [app_id=\"com.veskor.pellory\" title=\"Settings|Welcome\"]\nseat * hide_cursor 100\n" +
            std::string(pointerOnSecondOutput ? "focus_follows_mouse no\nmouse_warping none\n" : ""));
    if (!session) GTEST_SKIP() << why;
    constexpr QRect second(1600, 0, 1000, 800);
    if (pointerOnSecondOutput) {
        ASSERT_TRUE(session->command("create_output"));
        ASSERT_TRUE(session->command("output HEADLESS-2 resolution 1000x800 position 1600 0"));
        ASSERT_TRUE(session->waitUntil([&] {
            const auto outputs = session->request(SwaySession::getOutputs);
            return outputs && outputs->is_array() && std::ranges::any_of(*outputs, [&](const nlohmann::json& output) {
                       const auto& rect = output.value("rect", nlohmann::json::object());
                       return output.value("name", "") == "HEADLESS-2" && rect.value("x", -1) == second.x() &&
                              rect.value("width", 0) == second.width();
                   });
        }));
        ASSERT_TRUE(session->command("focus output HEADLESS-1"));
    }
    // The shortcut Ctrl+Alt+Escape: wtype gives each key a code in the order it first types it, so
    // only its first, Escape here, has the code a keyboard gives it, which sway's bindings match.
    writeSelectionSettings(home_.path(), escapeKeyCode);
    if (HasFatalFailure()) return;
    // The first terminal keeps the first byte typed into its raw line, says so, and stays; the other
    // only stays.
    const auto typed = session->runtimeFolder() / "typed";
    auto first = startTerminal(
        *session, "first", "stty raw -echo; dd bs=1 count=1 of=\"$1\" 2>/dev/null; echo > \"$0\"; exec cat > /dev/null",
        typed);
    ASSERT_TRUE(first) << "the first terminal's shell never said it reads";
    auto other = startTerminal(*session, "other", "exec cat > /dev/null", typed);
    ASSERT_TRUE(other) << "the other terminal's shell never said it reads";
    auto environment = session->environment();
    environment["PELLORY_LOG_LEVEL"] = "debug";
    auto process = launch(environment);
    ASSERT_TRUE(process->waitForError(waylandStartedLine)) << process->standardError();
    // Sway gets the shortcut from a queue of its own, which may still be at it when the start is said.
    ASSERT_TRUE(process->waitForError("Sway now binds 1 of our key combinations.")) << process->standardError();

    const auto focus = [&](const std::string& appId) {
        return session->command("[app_id=\"" + appId + "\"] focus") && session->waitForView([&](const auto& view) {
            return field(view, "app_id") == appId && view.value("focused", false);
        });
    };
    const auto firstFocused = [&] {
        const auto views = session->views();
        return std::ranges::any_of(views, [](const nlohmann::json& view) {
            return field(view, "app_id") == "first" && view.value("focused", false);
        });
    };
    // Text highlighted after the terminal took the focus (no one can tell more of who made it on
    // Wayland), read back as the compositor serves it (within 100 readings), new text each time.
    std::vector<std::unique_ptr<RunningProcess>> selections;
    const auto select = [&] {
        const std::string text = "highlighted words " + std::to_string(selections.size());
        selections.push_back(session->run("wl-copy", {"--foreground", "--primary", text}));
        for (int tries = 0; tries < 100; ++tries) {
            auto paste = session->run("wl-paste", {"--primary", "--no-newline"});
            if (paste && paste->waitForExit() && paste->standardOutput() == text) return true;
        }
        return false;
    };
    const auto folder = fs::absolute("screenshots");
    fs::create_directories(folder);
    // The pointer, a virtual one of the test's, stands still over the first terminal: sway tells
    // no program where it is, only a surface of the program's where it enters.
    QPoint overFirst;
    for (const auto& view : session->views())
        if (field(view, "app_id") == "first" && view.contains("rect")) {
            const auto& rect = view["rect"];
            overFirst = QPoint(rect.value("x", 0) + rect.value("width", 0) / 2,
                               rect.value("y", 0) + rect.value("height", 0) * 2 / 3);
        }
    ASSERT_FALSE(overFirst.isNull()) << "sway did not say where the first terminal stands";
    const QPoint still = pointerOnSecondOutput ? second.center() : overFirst;
    // The virtual pointer's space is the layout's box.
    const std::string layout = pointerOnSecondOutput ? "2600x1000" : "1600x1000";
    std::unique_ptr<RunningProcess> pointer;
    const auto at = std::to_string(still.x()) + "," + std::to_string(still.y());
    const SelectionBarDesk desk{
        .name = pointerOnSecondOutput ? "sway-second-output" : "sway",
        .picture =
            [&](const std::string& name) {
                RecordProperty("screenshot", (folder / name).string());
                return picture(*session, folder / name);
            },
        .focusFirst = [&] { return focus("first"); },
        .highlight = select,
        .focusOther = [&] { return focus("other"); },
        .pressShortcut =
            [&] {
                return session->runToEnd("wtype",
                                         {"-M", "ctrl", "-M", "alt", "-k", "Escape", "-m", "alt", "-m", "ctrl"}) == 0;
            },
        .shown = "The compositor placed the panel selectionBar (",
        .movePointer =
            [&] {
                pointer = session->run(PELLORY_VIRTUAL_POINTER, {layout, at});
                return pointer && pointer->waitForOutput("at " + at, std::chrono::seconds(30));
            },
        .pointer = still,
        .gone = [&] { return process->waitForNextError("The panel selectionBar left the screen"); },
        .pressEscape =
            [&] {
                return session->runToEnd("wtype", {"-k", "Escape"}) == 0;
            },
        // The terminal had the Escape once the bar let it go, and the focus never left it.
        .escapeReached =
            [&] {
                return heardFrom(session->runtimeFolder() / "first-ready") &&
                       platform::testing::readFixtureFile(typed) == "\x1b" && firstFocused();
            },
    };
    // The launch toast has come and gone, so the bar is all that changes on the output.
    ASSERT_TRUE(launchToastCameAndWent(*process)) << process->standardError();
    expectTheSelectionBarToGo(*process, home_.path(), desk);
}

// The size the last line saying the compositor placed the layer panel `name` gives; empty when none.
QSize placedLayerPanel(const RunningProcess& process, const std::string& name) {
    const std::regex line("The compositor placed the panel " + name + R"( \((\d+)x(\d+)\))");
    const auto& log = process.standardError();
    QSize size;
    for (auto each = std::sregex_iterator(log.begin(), log.end(), line); each != std::sregex_iterator(); ++each)
        size = QSize(std::stoi((*each)[1]), std::stoi((*each)[2]));
    return size;
}

// The note under the tray, asked for by its shortcut while a terminal has the keyboard. It stands
// where the toast does, with no tray icon to stand under: at the tray's end of the top edge, off
// the output's corner by the panel's gap and margin, drawn whole (read from pictures, the
// terminal's own redrawing left out). Asked for, it is brought forward: what is typed next is the
// note's, and Escape closes it and gives the keyboard back to the terminal.
TEST_F(SwayProgram, TheNoteOpensAtTheTopRightWithTheKeyboardAndGivesItBack) {
    for (const char* tool : {"/usr/bin/grim", "/usr/bin/wtype", "/usr/bin/foot"})
        if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed, so the note cannot be watched.";
    std::string why;
    auto session =
        SwaySession::start(&why, 1600, 1000, "no_focus [app_id=\"com.veskor.pellory\" title=\"Settings|Welcome\"]\n");
    if (!session) GTEST_SKIP() << why;
    writeShortcutSettings(home_.path(), {}, escapeKeyCode, "showNotepad");
    if (HasFatalFailure()) return;
    const auto typed = session->runtimeFolder() / "typed";
    const std::string expected = "after\n";
    auto foot = startTerminal(*session, "typed", "head -c " + std::to_string(expected.size()) + " > \"$1\"", typed);
    ASSERT_TRUE(foot) << "the terminal's shell never said it reads";
    const auto terminal = [&]() -> std::optional<nlohmann::json> {
        for (const auto& view : session->views())
            if (field(view, "app_id") == "typed") return view;
        return std::nullopt;
    };
    const auto footFocused = [&] {
        const auto view = terminal();
        return view && view->value("focused", false);
    };
    ASSERT_TRUE(session->waitUntil(footFocused));
    auto environment = session->environment();
    environment["PELLORY_LOG_LEVEL"] = "debug";
    auto process = launch(environment);
    ASSERT_TRUE(process->waitForError(waylandStartedLine)) << process->standardError();
    // Sway gets the shortcut from a queue of its own, which may still be at it when the start is said.
    ASSERT_TRUE(process->waitForError("Sway now binds 1 of our key combinations.")) << process->standardError();
    // The launch toast has come and gone, so the note is all that changes on the output.
    ASSERT_TRUE(launchToastCameAndWent(*process)) << process->standardError();
    const auto folder = fs::absolute("screenshots");
    fs::create_directories(folder);
    const QImage before = settledPicture(*session, folder / "sway-before-note.png");
    ASSERT_FALSE(before.isNull());
    // Where the terminal stands beside the settings window: it redraws its cursor as it loses the keyboard.
    const nlohmann::json footRect = terminal().value_or(nlohmann::json())["rect"];
    const QRect footArea(footRect["x"].get<int>(), footRect["y"].get<int>(), footRect["width"].get<int>(),
                         footRect["height"].get<int>());
    const auto askForTheNote = [&] {
        return session->runToEnd("wtype", {"-M", "ctrl", "-M", "alt", "-k", "Escape", "-m", "alt", "-m", "ctrl"}) ==
                   0 &&
               process->waitForNextError("The compositor placed the panel pellory-note (");
    };
    const std::string gone = "The panel pellory-note left the screen";

    ASSERT_TRUE(askForTheNote()) << process->standardError();
    const auto shot = folder / "sway-note.png";
    ASSERT_FALSE(
        watchChange([&] { return picture(*session, shot); }, before, [](QRect box) { return !box.isEmpty(); }, footArea)
            .isEmpty())
        << process->standardError();
    const QRect note = changed(before, settledPicture(*session, shot), footArea);
    RecordProperty("screenshot", shot.string());
    expectAtTheTraysEnd(note, before.rect());
    EXPECT_EQ(note.size(), placedLayerPanel(*process, "pellory-note")) << frameText(note);

    EXPECT_FALSE(footFocused()) << "the note was not brought forward";
    EXPECT_EQ(session->runToEnd("wtype", {"noted"}), 0);
    EXPECT_EQ(session->runToEnd("wtype", {"-k", "Escape"}), 0);
    ASSERT_TRUE(process->waitForNextError(gone)) << "Escape left the note open\n" << process->standardError();
    EXPECT_TRUE(session->waitUntil(footFocused)) << "the terminal did not get the keyboard back";

    EXPECT_EQ(session->runToEnd("wtype", {"after", "-k", "Return"}), 0);
    ASSERT_TRUE(foot->waitForExit(std::chrono::seconds(30))) << "the terminal did not get its line";
    EXPECT_EQ(platform::testing::readFixtureFile(typed), expected);
    expectRunsOnWaylandAndQuits(*process);
    const auto support = home_.path() / "data" / "com.veskor.pellory";
    EXPECT_EQ(platform::testing::readFixtureFile(support / "Notepad.txt"), "noted");
}

// The workspace sway shows on its focused output; empty when it did not answer.
std::string focusedWorkspace(SwaySession& session) {
    const auto workspaces = session.request(SwaySession::getWorkspaces);
    if (!workspaces || !workspaces->is_array()) return {};
    for (const auto& workspace : *workspaces)
        if (workspace.value("focused", false)) return field(workspace, "name");
    return {};
}

// The settings window, opened at the start on workspace 1, left there while the user works on
// workspace 6: Show clipboard history, by its shortcut, brings it to workspace 6 with the focus,
// as sway reports, and the user stays where they were.
TEST_F(SwayProgram, TheClipboardHistoryComesToTheUsersWorkspace) {
    if (::access("/usr/bin/wtype", X_OK) != 0) GTEST_SKIP() << "wtype is not installed, so no shortcut can be typed.";
    std::string why;
    auto session = SwaySession::start(&why);
    if (!session) GTEST_SKIP() << why;
    writeShortcutSettings(home_.path(), {}, escapeKeyCode, "showClipboardHistory");
    if (HasFatalFailure()) return;
    auto environment = session->environment();
    environment["PELLORY_LOG_LEVEL"] = "debug";
    auto process = launch(environment);
    ASSERT_TRUE(process->waitForError(waylandStartedLine)) << process->standardError();
    ASSERT_TRUE(process->waitForError("Sway now binds 1 of our key combinations.")) << process->standardError();
    const auto settings = [](const nlohmann::json& view) { return isPellory(view, "Pellory Settings"); };
    // Without a tray the settings window opens at the start, on the workspace shown then.
    ASSERT_TRUE(session->waitForView(settings)) << session->tree()->dump(1) << process->standardError();
    ASSERT_EQ(focusedWorkspace(*session), "1");
    ASSERT_TRUE(session->command("workspace 6"));
    ASSERT_TRUE(session->waitUntil([&] { return focusedWorkspace(*session) == "6"; }));

    ASSERT_TRUE(session->runToEnd("wtype", {"-M", "ctrl", "-M", "alt", "-k", "Escape", "-m", "alt", "-m", "ctrl"}) ==
                0);
    ASSERT_TRUE(session->waitForView([&](const nlohmann::json& view) {
        return settings(view) && view.value("focused", false);
    })) << "the settings window never took the focus\n"
        << session->tree()->dump(1) << process->standardError();
    EXPECT_EQ(focusedWorkspace(*session), "6") << "the user was taken to the window";
    expectRunsOnWaylandAndQuits(*process);
}

// KWin's picture of the workspace, kept as screenshots/`name`; a null image when KWin took none.
QImage picture(KWinSession& session, const std::string& name) {
    std::string why;
    const auto taken = session.picture(&why);
    EXPECT_TRUE(taken) << why;
    if (!taken) return {};
    const QImage image = QImage(reinterpret_cast<const uchar*>(taken->bytes.data()), taken->width, taken->height,
                                taken->stride, QImage::Format(taken->format))
                             .convertToFormat(QImage::Format_RGB32);
    const auto file = fs::absolute("screenshots") / name;
    fs::create_directories(file.parent_path());
    EXPECT_TRUE(image.save(QString::fromStdString(file.string())));
    return image;
}

QImage picture(GnomeShellSession& session, const std::string& name);

// Pictures until two in a row agree and differ from `unlike` (the screen before): the windows
// have drawn and stopped moving.
template <class Session>
QImage settledPicture(Session& session, const std::string& name, const QImage& unlike = {}) {
    return settledBy([&] { return picture(session, name); }, unlike);
}

// Up on KWin's Wayland with the windows of a first launch drawn (the picture is kept to be looked at).
TEST_F(KWinProgram, RunsOnTheWaylandPlatform) {
    std::string why;
    auto session = KWinSession::start(&why, KWinSession::Options{.pictures = true});
    if (!session) GTEST_SKIP() << why;
    auto environment = plasmaEnvironment(*session, /*debug=*/false);
    const QImage empty = picture(*session, "kwin-empty.png");
    auto process = launch(environment);
    ASSERT_TRUE(process->waitForError(waylandStartedLine)) << process->standardError();
    const QImage launched = settledPicture(*session, "kwin-first-launch.png", empty);
    ASSERT_FALSE(launched.isNull());
    EXPECT_NE(launched, empty) << "nothing of the program was drawn";
    RecordProperty("screenshot", (fs::absolute("screenshots") / "kwin-first-launch.png").string());
    expectRunsOnWaylandAndQuits(*process);
}

// KWin offers the layer shell too: the launch toast becomes a layer surface that KWin places and
// configures, and the program, its toast shown, runs on and quits cleanly (a role or state KWin
// refused would end the program's connection).
TEST_F(KWinProgram, TheToastIsALayerSurfaceKWinPlaces) {
    std::string why;
    auto session = KWinSession::start(&why, KWinSession::Options{.pictures = true});
    if (!session) GTEST_SKIP() << why;
    auto environment = plasmaEnvironment(*session);
    auto process = launch(environment);
    ASSERT_TRUE(process->waitForError("The compositor placed the panel pellory-toast (")) << process->standardError();
    EXPECT_NE(process->standardError().find("on its overlay layer"), std::string::npos) << process->standardError();
    RecordProperty("screenshot", (fs::absolute("screenshots") / "kwin-toast.png").string());
    EXPECT_FALSE(picture(*session, "kwin-toast.png").isNull());
    expectRunsOnWaylandAndQuits(*process);
}

// KWin places the note as a layer surface where the toast stands: at the top right of the output
// (no panels here), off its corner by the panel's gap and margin, drawn whole (read from KWin's
// pictures), asked for by its shortcut typed through KWin's fake input. What is typed into it once
// clicked is kept, and Escape closes it. (The settings window of a launch without a tray has the
// keyboard here, so this does not tell whether the note would take it from another program.)
TEST_F(KWinProgram, TheNoteIsALayerSurfaceKWinPlacesAtTheTopRightAndEscapeClosesIt) {
    std::string why;
    auto session = KWinSession::start(
        &why,
        KWinSession::Options{.homeFiles = {KWinSession::fakeInputEntry(PELLORY_FAKE_INPUT_TYPER)}, .pictures = true});
    if (!session) GTEST_SKIP() << why;
    writeShortcutSettings(home_.path(), {}, nKeyCode, "showNotepad");
    if (HasFatalFailure()) return;
    const auto type = [&](const std::vector<std::string>& steps) { return typeOn(*session, steps); };
    auto environment = plasmaEnvironment(*session);
    auto process = launch(environment);
    ASSERT_TRUE(process->waitForError(waylandStartedLine)) << process->standardError();
    // The launch toast has come and gone, so the note is all that changes on the output.
    ASSERT_TRUE(launchToastCameAndWent(*process)) << process->standardError();
    const QImage before = settledPicture(*session, "kwin-before-note.png");
    ASSERT_FALSE(before.isNull());

    ASSERT_TRUE(type({"n:control+option"}));
    ASSERT_TRUE(process->waitForError("The compositor placed the panel pellory-note (")) << process->standardError();
    ASSERT_FALSE(watchChange([&] { return picture(*session, "kwin-note.png"); }, before,
                             [](QRect box) { return !box.isEmpty(); })
                     .isEmpty());
    const QRect note = changed(before, settledPicture(*session, "kwin-note.png"));
    RecordProperty("screenshot", (fs::absolute("screenshots") / "kwin-note.png").string());
    expectAtTheTraysEnd(note, before.rect());
    EXPECT_EQ(note.size(), placedLayerPanel(*process, "pellory-note")) << frameText(note);

    const QPoint middle = note.center();
    ASSERT_TRUE(type({"pointer:" + std::to_string(middle.x()) + "," + std::to_string(middle.y()), "click:left"}));
    // The click's focus reaches the program on its own time; typing before it would go elsewhere.
    ASSERT_TRUE(process->waitForError("The note has the keyboard"))
        << "a click in the note did not give it the keyboard\n"
        << process->standardError();
    ASSERT_TRUE(type({"n:none", "o:none", "t:none", "e:none", "d:none", "escape:none"}));
    ASSERT_TRUE(process->waitForError("The panel pellory-note left the screen")) << "Escape left the note open\n"
                                                                                 << process->standardError();
    expectRunsOnWaylandAndQuits(*process);
    EXPECT_EQ(platform::testing::readFixtureFile(home_.path() / "data" / "com.veskor.pellory" / "Notepad.txt"),
              "noted");
}

// The note's window, asked for by its shortcut while another program's window is active (a tray
// here, so no window of Pellory's is open): it comes in front with the keyboard, KWin reporting
// the program's window active, and what is typed next is the note's.
TEST_F(KWinProgram, TheNotesWindowComesInFrontOfAnotherProgramsWindowWithTheKeyboard) {
    std::string why;
    auto session = KWinSession::start(
        &why, KWinSession::Options{.homeFiles = {KWinSession::fakeInputEntry(PELLORY_FAKE_INPUT_TYPER)}});
    if (!session) GTEST_SKIP() << why;
    auto tray = session->run(PELLORY_STATUS_NOTIFIER_HOST, {});
    ASSERT_TRUE(tray && tray->waitForOutput("watching")) << (tray ? tray->standardOutput() : "");
    writeShortcutSettings(home_.path(), {{"notepadPresentation", platform::PropertyValue("window")}}, nKeyCode,
                          "showNotepad");
    if (HasFatalFailure()) return;
    auto other = session->run(PELLORY_HIGHLIGHTING_WINDOW, {"another program"});
    ASSERT_TRUE(other && other->waitForOutput("active")) << "the other program's window never took the focus";
    const auto type = [&](const std::vector<std::string>& steps) { return typeOn(*session, steps); };
    auto environment = plasmaEnvironment(*session);
    auto process = launch(environment);
    ASSERT_TRUE(process->waitForError(waylandStartedLine)) << process->standardError();
    pellory::testing::KWinScripts scripts(*session);
    // The process and caption of KWin's active window, as KWin answers now.
    const auto active = [&] {
        return scripts
            .run("const active = workspace.activeWindow !== undefined ? workspace.activeWindow : "
                 "workspace.activeClient;\nanswer(active ? active.pid + ' ' + active.caption : 'none');")
            .value_or("");
    };
    ASSERT_TRUE(active().starts_with(std::to_string(other->pid()) + " ")) << active();

    ASSERT_TRUE(type({"n:control+option"}));
    const std::string note = std::to_string(process->pid()) + " Notepad";
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string said;
    while ((said = active()) != note && std::chrono::steady_clock::now() < until) {
    }
    ASSERT_EQ(said, note) << "KWin never made the note's window active\n" << process->standardError();
    ASSERT_TRUE(process->waitForError("The note has the keyboard")) << process->standardError();
    // Escape closes the note once it took what came before it.
    ASSERT_TRUE(type({"n:none", "o:none", "t:none", "e:none", "d:none", "escape:none"}));
    const auto gone = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((said = active()) == note && std::chrono::steady_clock::now() < gone) {
    }
    EXPECT_NE(said, note) << "Escape left the note's window open";
    expectRunsOnWaylandAndQuits(*process);
    EXPECT_EQ(platform::testing::readFixtureFile(home_.path() / "data" / "com.veskor.pellory" / "Notepad.txt"),
              "noted");
}

// The keystroke rows on KWin, into xterm on KWin's X server (foot cannot run on KWin's virtual
// output) as a terminal and under another name as a plain window, the shortcuts pressed through
// KWin's fake input with Ctrl and Alt held around the key. Where KWin tells the held modifiers
// (its key state, Plasma 6.1 on), each keystroke waits for them and types exactly its keys; where
// it does not, each is dropped with its notice, since Ctrl and Alt would add to it. xterm takes
// Ctrl+Shift+C for Ctrl+C, so Copy and Close window type nothing into it and say so.
TEST_F(KWinProgram, EachKeystrokeTypesExactlyItsRowOrIsDroppedAndFiresNoOtherShortcut) {
    if (::access("/usr/bin/xterm", X_OK) != 0) GTEST_SKIP() << "xterm is not installed (package xterm).";
    std::string why;
    auto session = KWinSession::start(
        &why, KWinSession::Options{.xwayland = true,
                                   .homeFiles = {KWinSession::fakeInputEntry(PELLORY_FAKE_INPUT_TYPER),
                                                 KWinSession::fakeInputEntry(PELLORY_PROGRAM)}});
    if (!session) GTEST_SKIP() << why;
    // With a tray the program opens no window of its own, so each new window takes the focus.
    auto tray = session->run(PELLORY_STATUS_NOTIFIER_HOST, {});
    ASSERT_TRUE(tray && tray->waitForOutput("watching")) << (tray ? tray->standardOutput() : "");
    // KWin lets a program type only when it can read which file the program runs: the program runs
    // as the session's user, in a home of that user's.
    const auto home = session->runtimeFolder() / "home";
    pellory::testing::writeProgramPreferences(home, {{"hasCompletedWelcome", platform::PropertyValue(true)}});
    if (HasFatalFailure()) return;
    pellory::testing::writeKeystrokeMappings(home / "data" / "com.veskor.pellory");
    struct stat owner {};
    ASSERT_EQ(::stat(session->runtimeFolder().c_str(), &owner), 0);
    for (const auto& each : fs::recursive_directory_iterator(home))
        ASSERT_EQ(::chown(each.path().c_str(), owner.st_uid, owner.st_gid), 0);
    ASSERT_EQ(::chown(home.c_str(), owner.st_uid, owner.st_gid), 0);
    auto process = session->run(PELLORY_PROGRAM, {},
                                {{"HOME", home.string()},
                                 {"XDG_DATA_HOME", (home / "data").string()},
                                 {"XDG_CONFIG_HOME", (home / "config").string()},
                                 {"XDG_SESSION_TYPE", "wayland"},
                                 {"XDG_CURRENT_DESKTOP", "KDE"},
                                 {"DISPLAY", ""},
                                 {"PELLORY_LOG_LEVEL", "info"}});
    ASSERT_TRUE(process && process->started());
    ASSERT_TRUE(process->waitForError(waylandStartedLine)) << process->standardError();
    ASSERT_EQ(process->standardError().find("Keystrokes are unavailable"), std::string::npos)
        << process->standardError();
    const bool told = process->standardError().find("cannot wait for its modifiers") == std::string::npos;
    const auto plain = plainWindowProgram("/usr/bin/xterm", session->runtimeFolder());
    const auto type = [&](const std::vector<std::string>& steps) { return typeOn(*session, steps); };
    std::unique_ptr<RunningProcess> holding;
    pellory::testing::KWinScripts scripts(*session);
    // Activates the window of this class, again until KWin says it is the active one.
    const auto activate = [&](const std::string& resourceClass) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        do {
            const auto answer = scripts.run(
                "const windows = Array.from(workspace.windowList ? workspace.windowList() : workspace.clientList());\n"
                "const found = windows.find((w) => String(w.resourceClass).toLowerCase() === '" +
                resourceClass + "'.toLowerCase());\n"
                "if (found) { if (workspace.activeWindow !== undefined) workspace.activeWindow = found; "
                "else workspace.activeClient = found; }\n"
                "const active = workspace.activeWindow !== undefined ? workspace.activeWindow : workspace.activeClient;\n"
                "answer(found && active === found ? 'active' : 'not yet');");
            if (answer == "active") return true;
        } while (std::chrono::steady_clock::now() < until);
        return false;
    };
    const pellory::testing::KeystrokeDesk desk{
        .open =
            [&](bool terminal, std::size_t count) {
                auto receiver = platform::testing::RawTerminal::start(
                    [&](const std::vector<std::string>& arguments) {
                        return session->run(terminal ? "xterm" : plain.string(), arguments);
                    },
                    session->runtimeFolder(), count,
                    terminal ? std::vector<std::string>{"-e"} : std::vector<std::string>{"-class", "PlainWindow", "-e"});
                // KWin gives a new window the focus only when no window has it; the user clicks it.
                if (receiver && !activate(terminal ? "xterm" : "PlainWindow")) return decltype(receiver)();
                return receiver;
            },
        .press = [&](const pellory::testing::KeystrokeRow& row) {
            holding = session->run(PELLORY_FAKE_INPUT_TYPER,
                                   {"self-down:control", "self-down:option", row.letter + std::string(":none"), "hold:on"});
            return holding && holding->waitForOutput("typed", std::chrono::seconds(30));
        },
        // The typer lets go of what it holds as it ends.
        .letGo = [&] {
            holding->signal(SIGTERM);
            const auto ended = holding->waitForExit();
            return ended && ended->status == 0;
        },
        .typeZ = [&] { return type({"z:none"}); }};
    if (told)
        pellory::testing::expectKeystrokeTable(*process, desk, pellory::testing::typedExactly,
                                               pellory::testing::notTypedIntoXterm);
    else
        pellory::testing::expectKeystrokeTable(
            *process, desk,
            {{"Pellory did not type Ctrl+C. Pellory cannot learn from KWin when a key is let go",
              "Pellory did not type Ctrl+W. ", "Pellory did not type Shift+X. "},
             {"", "", ""}},
            {{"not sending Ctrl+C to", "not sending Ctrl+W to", "Pellory did not type Shift+X. "}, {"", "", ""}});
    if (HasFatalFailure()) return;
    expectRunsOnWaylandAndQuits(*process);
}

// The extension's answer to a call, as gdbus prints answers; nothing when the call failed. The test
// runs as root, whom the extension lets in.
std::optional<std::string> callExtension(GnomeShellSession& session, const std::string& method,
                                         const std::vector<std::string>& arguments = {}) {
    // The extension serves where its door on the bus says.
    const auto address = session.doorAddress("com.veskor.pellory.GnomeShell", "/com/veskor/pellory/GnomeShell",
                                             "com.veskor.pellory.GnomeShellDoor.Address");
    if (address.empty()) return std::nullopt;
    return session.callPeer(address, "/com/veskor/pellory/GnomeShell", "com.veskor.pellory.GnomeShell." + method,
                            arguments);
}

// The process of the focused window; 0 when none or the extension did not answer.
int focusedProcess(GnomeShellSession& session) {
    const auto answer = callExtension(session, "FocusedWindow");
    std::smatch match;
    if (!answer || !std::regex_search(*answer, match, std::regex(R"(^\(uint64 \d+, (\d+),)"))) return 0;
    return std::stoi(match[1]);
}

// How many of the windows shown belong to `pid`.
int windowsOf(GnomeShellSession& session, pid_t pid) {
    const auto answer = callExtension(session, "Windows");
    if (!answer) return 0;
    // gdbus names the type of the first id alone.
    const std::regex window("\\((uint64 )?\\d+, " + std::to_string(pid) + ", ");
    return int(std::distance(std::sregex_iterator(answer->begin(), answer->end(), window), std::sregex_iterator()));
}

// GNOME Shell with Pellory's extension (in the form this shell loads, told the build's program) and
// `more` beside it; nothing when the shell did not come up, `why` says so.
std::unique_ptr<GnomeShellSession> startWithTheExtension(std::string* why,
                                                         std::vector<GnomeShellSession::Extension> more = {},
                                                         std::optional<std::pair<int, int>> second = std::nullopt) {
    const auto extension = fs::temp_directory_path() / ("pellory-program-extension-" + std::to_string(::getpid()));
    fs::remove_all(extension);
    fs::copy(PELLORY_GNOME_EXTENSION_FOLDER, extension, fs::copy_options::recursive);
    std::ofstream(extension / "program", std::ios::trunc) << PELLORY_PROGRAM << "\n";
    more.insert(more.begin(), {"pellory@veskor.com", extension});
    auto session = GnomeShellSession::start(why, more, 1600, 1000, second);
    fs::remove_all(extension);
    if (session && !session->waitForName("com.veskor.pellory.GnomeShell")) {
        *why = "Pellory's extension did not come up in this GNOME Shell.";
        return nullptr;
    }
    return session;
}

// Gives `pid`'s window the focus, again until the extension says it has it and the shell that its
// overview is gone.
bool bringToFront(GnomeShellSession& session, pid_t pid) {
    return session.waitUntil([&] {
        // The overview takes every click and key until it has slid away.
        if (focusedProcess(session) == pid && session.overviewHidden()) return true;
        callExtension(session, "ActivateApplication", {std::to_string(pid)});
        return false;
    });
}

// The program's environment on GNOME Shell's Wayland session, its log in debug.
std::map<std::string, std::string> gnomeEnvironment(const GnomeShellSession& session) {
    auto environment = session.environment();
    environment["XDG_SESSION_TYPE"] = "wayland";
    environment["XDG_CURRENT_DESKTOP"] = "GNOME";
    environment["PELLORY_LOG_LEVEL"] = "debug";
    return environment;
}

// A terminal in front that keeps the first `length` bytes typed into it in `typed`, then ends;
// none when it did not start or take the focus.
std::unique_ptr<RunningProcess> startTerminalInFront(GnomeShellSession& session, const fs::path& typed,
                                                     std::size_t length) {
    auto foot = session.run("foot", {"sh", "-c", "head -c " + std::to_string(length) + " > \"$0\"", typed.string()});
    if (!foot || !foot->started() || !bringToFront(session, foot->pid())) return nullptr;
    return foot;
}

// The frame of the first line saying GNOME Shell placed the panel `name`; empty when none.
QRect placedOnGnome(const RunningProcess& process, const std::string& name) {
    std::smatch frame;
    const auto& log = process.standardError();
    if (!std::regex_search(
            log, frame, std::regex("GNOME Shell placed the panel " + name + R"( at (-?\d+),(-?\d+) \((\d+)x(\d+)\))")))
        return {};
    return {std::stoi(frame[1]), std::stoi(frame[2]), std::stoi(frame[3]), std::stoi(frame[4])};
}

// The first monitor's work area, the room the top bar leaves, as the extension reports it; empty
// when it did not answer.
QRect workArea(GnomeShellSession& session) {
    const auto monitors = callExtension(session, "Monitors");
    std::smatch area;
    if (!monitors ||
        !std::regex_search(*monitors, area,
                           std::regex(R"re(\(\(\d+, \d+, \d+, \d+\), \((\d+), (\d+), (\d+), (\d+)\)\))re")))
        return {};
    return {std::stoi(area[1]), std::stoi(area[2]), std::stoi(area[3]), std::stoi(area[4])};
}

// GNOME Shell has no layer shell: Pellory's extension places the launch toast, which must leave the
// keyboard to the terminal that has it, so the text typed while it shows lands there, and stand at
// the top right, 8 pixels inside the work area (below the top bar), as the extension reports it.
TEST_F(GnomeShellProgram, TheToastLeavesTheKeyboardToTheTerminalAndStandsAtTheTopRight) {
    for (const char* tool : {"/usr/bin/foot", "/usr/bin/gdbus"})
        if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed, so the toast cannot be watched.";
    std::string why;
    auto session = startWithTheExtension(&why);
    if (!session) GTEST_SKIP() << why;
    const auto environment = gnomeEnvironment(*session);
    const auto typed = session->runtimeFolder() / "typed";
    const std::string expected = "duringafter\n";
    auto foot = startTerminalInFront(*session, typed, expected.size());
    ASSERT_TRUE(foot) << "the terminal never took the focus";
    // A launch after the welcome, whose top bar item stands for the tray, opens no window: the
    // terminal keeps the focus from before the start until the toast comes, on any machine.
    pellory::testing::writeProgramPreferences(home_.path(), {{"hasCompletedWelcome", platform::PropertyValue(true)}});
    if (HasFatalFailure()) return;
    auto process = launch(environment);
    ASSERT_TRUE(process->waitForError(waylandStartedLine)) << process->standardError();
    const std::string placed = "GNOME Shell placed the panel pellory-toast at ";
    ASSERT_TRUE(process->waitForError(placed)) << process->standardError();
    EXPECT_EQ(focusedProcess(*session), foot->pid()) << "the toast took the focus";
    // d u r i n g, as the kernel numbers the keys.
    for (std::uint32_t key : {32, 22, 19, 23, 49, 34}) ASSERT_TRUE(session->pressKeys({key}));
    EXPECT_EQ(focusedProcess(*session), foot->pid());

    const QRect toast = placedOnGnome(*process, "pellory-toast");
    ASSERT_FALSE(toast.isEmpty()) << process->standardError();
    const QRect area = workArea(*session);
    ASSERT_FALSE(area.isEmpty());
    EXPECT_GT(area.y(), 0) << "the work area leaves out the top bar";
    expectAtTheTraysEnd(toast, area);

    // a f t e r, then Return.
    for (std::uint32_t key : {30, 33, 20, 18, 19, 28}) ASSERT_TRUE(session->pressKeys({key}));
    ASSERT_TRUE(foot->waitForExit(std::chrono::seconds(30))) << "the terminal did not get its line";
    std::ifstream file(typed, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, expected);
    expectRunsOnWaylandAndQuits(*process);
}

// A keystroke fired by Ctrl+Alt+Y waits until the user lets go of the shortcut's Alt, so the
// terminal gets exactly Ctrl+C; Alt held past three seconds drops the next one with a notice, and
// the terminal gets nothing of it. Each press fires the action once.
TEST_F(GnomeShellProgram, AKeystrokeWaitsForTheShortcutsAltOrIsDroppedWithANotice) {
    for (const char* tool : {"/usr/bin/foot", "/usr/bin/gdbus"})
        if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed, so the keys cannot be watched.";
    std::string why;
    auto session = startWithTheExtension(&why);
    if (!session) GTEST_SKIP() << why;
    constexpr int yKeyCode = 16;  // the shortcut's key; the keystroke is Ctrl+C
    writeShortcutSettings(home_.path(), {}, yKeyCode, "sendKeystroke", R"({"_0": {"keyCode": 8, "modifiers": 8}})");
    if (HasFatalFailure()) return;
    const auto environment = gnomeEnvironment(*session);
    // Each keeps the first byte typed into it, and ends.
    const auto terminal = [&] {
        return platform::testing::RawTerminal::start(
            [&](const std::vector<std::string>& arguments) { return session->run("foot", arguments); },
            session->runtimeFolder(), 1);
    };
    auto first = terminal();
    ASSERT_TRUE(first) << "the terminal never said its line was raw";
    auto process = launch(environment);
    ASSERT_TRUE(process->waitForError(waylandStartedLine)) << process->standardError();
    ASSERT_TRUE(process->waitForError("GNOME Shell placed the panel pellory-toast at ")) << process->standardError();
    ASSERT_TRUE(bringToFront(*session, first->process().pid())) << "the terminal never took the focus";

    // Ctrl and Alt held, Y pressed; they are let go once the program runs the action.
    constexpr std::uint32_t control = 29, alt = 56, y = 21, z = 44;
    const auto fire = [&] {
        return session->sendKey(control, true) && session->sendKey(alt, true) && session->pressKeys({y}) &&
               process->waitForNextError("Running Send Ctrl+C");
    };
    const auto letGo = [&] { return session->sendKey(alt, false) && session->sendKey(control, false); };
    ASSERT_TRUE(fire()) << process->standardError();
    ASSERT_TRUE(letGo());
    EXPECT_EQ(first->bytes(), "\x03") << "Ctrl+Alt+C comes as ESC and 0x03";

    auto second = terminal();
    ASSERT_TRUE(second) << "the second terminal never said its line was raw";
    ASSERT_TRUE(bringToFront(*session, second->process().pid())) << "the second terminal never took the focus";
    ASSERT_TRUE(fire()) << process->standardError();
    ASSERT_TRUE(process->waitForError(
        "Pellory did not type Ctrl+C: Alt was still held 3 seconds after the shortcut, and the keystroke would have "
        "carried it."))
        << process->standardError();
    ASSERT_TRUE(letGo());
    ASSERT_TRUE(session->pressKeys({z}));
    EXPECT_EQ(second->bytes(), "z");
    EXPECT_EQ(pellory::testing::runsOf(process->standardError(), "Send Ctrl+C"), 2u) << process->standardError();
    expectRunsOnWaylandAndQuits(*process);
}

// The keystroke rows into foot and a plain window on GNOME Shell: each keystroke waits until the
// user lets go of the shortcut's Ctrl and Alt, then types exactly its own keys; a terminal gets a
// terminal's Ctrl+Shift+C and Ctrl+Shift+W, which foot takes for its own copy and nothing, so its
// program is never interrupted.
TEST_F(GnomeShellProgram, EachKeystrokeTypesExactlyItsRowAndFiresNoOtherShortcut) {
    for (const char* tool : {"/usr/bin/foot", "/usr/bin/gdbus"})
        if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed, so the keys cannot be watched.";
    std::string why;
    auto session = startWithTheExtension(&why);
    if (!session) GTEST_SKIP() << why;
    pellory::testing::writeProgramPreferences(home_.path(), {{"hasCompletedWelcome", platform::PropertyValue(true)}});
    if (HasFatalFailure()) return;
    pellory::testing::writeKeystrokeMappings(home_.path() / "data" / "com.veskor.pellory");
    auto process = launch(gnomeEnvironment(*session));
    ASSERT_TRUE(process->waitForError(waylandStartedLine)) << process->standardError();
    ASSERT_TRUE(process->waitForError("GNOME Shell placed the panel pellory-toast at ")) << process->standardError();

    const auto plain = plainWindowProgram("/usr/bin/foot", session->runtimeFolder());
    constexpr std::uint32_t control = 29, alt = 56, z = 44;
    const pellory::testing::KeystrokeDesk desk{
        .open =
            [&](bool terminal, std::size_t count) {
                auto receiver = platform::testing::RawTerminal::start(
                    [&](const std::vector<std::string>& arguments) {
                        return terminal ? session->run("foot", arguments) : session->run(plain.string(), arguments);
                    },
                    session->runtimeFolder(), count,
                    terminal ? std::vector<std::string>{} : std::vector<std::string>{"--app-id=plain-window"});
                if (receiver && !bringToFront(*session, receiver->process().pid())) return decltype(receiver)();
                return receiver;
            },
        .press =
            [&](const pellory::testing::KeystrokeRow& row) {
                return session->sendKey(control, true) && session->sendKey(alt, true) && session->pressKeys({row.key});
            },
        .letGo = [&] { return session->sendKey(alt, false) && session->sendKey(control, false); },
        .typeZ = [&] { return session->pressKeys({z}); }};
    pellory::testing::expectKeystrokeTable(*process, desk, pellory::testing::typedExactly,
                                           pellory::testing::typedAsATerminalsKeys);
    if (HasFatalFailure()) return;
    expectRunsOnWaylandAndQuits(*process);
}

// A test's call on the session bus with dbus-send; its reply, or nothing when it failed.
std::optional<std::string> sendOnBus(GnomeShellSession& session, const std::vector<std::string>& arguments) {
    std::vector<std::string> all{"--bus=" + session.busAddress(), "--print-reply"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    RunningProcess call("/usr/bin/dbus-send", all, {{"PATH", "/usr/bin:/bin"}});
    const auto exit = call.waitForExit();
    if (!exit || exit->status != 0) return std::nullopt;
    return call.standardOutput();
}

// The tests' own shell extension (PlatformKitLinux/tests/gnome-shell-mode): what an item of the top
// bar shows (Pellory's extension's unless `role` names another), and a pointer of the shell's own.
constexpr const char* shellModeName = "com.veskor.pellory.TestShellMode";
constexpr const char* shellModePath = "/com/veskor/pellory/TestShellMode";

// GNOME Shell with Pellory's extension and the tests' shell mode beside it (and a second monitor of
// `second` where given); nothing when either did not come up, `why` says which.
std::unique_ptr<GnomeShellSession> startWithShellMode(std::string* why,
                                                      std::optional<std::pair<int, int>> second = std::nullopt) {
    auto session = startWithTheExtension(
        why, {{"shell-mode@tests.pellory.veskor.com", fs::path(PELLORY_GNOME_SHELL_MODE_EXTENSION)}}, second);
    if (session && !session->waitForName(shellModeName)) {
        *why = "The tests' shell mode extension did not come up in this GNOME Shell (it is written for 43 and 44).";
        return nullptr;
    }
    return session;
}

nlohmann::json topBarItem(GnomeShellSession& session, const std::string& role = "pellory@veskor.com") {
    const auto reply = sendOnBus(session, {std::string("--dest=") + shellModeName, shellModePath,
                                           std::string(shellModeName) + ".StatusItem", "string:" + role});
    if (!reply) return {};
    const auto start = reply->find("string \"");
    const auto end = reply->rfind('"');
    if (start == std::string::npos || end <= start + 8) return {};
    return nlohmann::json::parse(reply->substr(start + 8, end - start - 8), nullptr, false);
}

// The shell's picture of the screen, kept as screenshots/`name`; a null image when it took none.
QImage picture(GnomeShellSession& session, const std::string& name) {
    // Written where the shell's user may write.
    const auto written = session.runtimeFolder() / name;
    const auto reply = sendOnBus(session, {std::string("--dest=") + shellModeName, shellModePath,
                                           std::string(shellModeName) + ".Screenshot", "string:" + written.string()});
    EXPECT_TRUE(reply) << "the shell took no picture";
    if (!reply) return {};
    return keptPicture(written, fs::absolute("screenshots") / name);
}

// Up on GNOME's Wayland (where Qt by itself would stay on X11), the windows of a first launch
// drawn; without Pellory's extension there is no top-bar item, so the settings open.
TEST_F(GnomeShellProgram, RunsOnTheWaylandPlatform) {
    std::string why;
    auto session = GnomeShellSession::start(
        &why, {{"shell-mode@tests.pellory.veskor.com", fs::path(PELLORY_GNOME_SHELL_MODE_EXTENSION)}});
    if (!session) GTEST_SKIP() << why;
    const bool pictures = session->waitForName(shellModeName);
    auto environment = session->environment();
    environment["XDG_SESSION_TYPE"] = "wayland";
    environment["XDG_CURRENT_DESKTOP"] = "GNOME";
    const QImage empty = pictures ? picture(*session, "gnome-empty.png") : QImage();
    auto process = launch(environment);
    ASSERT_TRUE(process->waitForError(waylandStartedLine)) << process->standardError();
    if (pictures) {
        const QImage launched = settledPicture(*session, "gnome-first-launch.png", empty);
        ASSERT_FALSE(launched.isNull());
        EXPECT_NE(launched, empty) << "nothing of the program was drawn";
        RecordProperty("screenshot", (fs::absolute("screenshots") / "gnome-first-launch.png").string());
    }
    // GNOME's clipboard is the extension's: nothing says a protocol it never offers is missing.
    EXPECT_EQ(process->standardError().find("data-control protocol"), std::string::npos) << process->standardError();
    expectRunsOnWaylandAndQuits(*process);
}

// Snapping on two monitors of different sizes: a terminal moved with the shell's own pointer
// (Super held) from the first monitor to the right edge of the smaller second one shows the
// preview there, as the extension reports where it placed it, and takes that monitor's right half.
TEST_F(GnomeShellProgram, TheSnapPreviewStandsOnTheSecondMonitorTheWindowIsDraggedTo) {
    std::string why;
    auto session = startWithShellMode(&why, std::pair{1280, 800});
    if (!session) GTEST_SKIP() << why;
    writeShortcutSettings(home_.path(), {}, nKeyCode, "showNotepad");
    if (HasFatalFailure()) return;
    auto process = launch(gnomeEnvironment(*session));
    ASSERT_TRUE(process->waitForError("Window snapping started, following the compositor's window drags"))
        << process->standardError();
    // Sized to the pixel, not to whole character cells, so it takes the half as asked.
    auto foot = session->run("foot", {"-o", "resize-by-cells=no", "cat"});
    ASSERT_TRUE(foot && foot->started() && bringToFront(*session, foot->pid())) << "the terminal never took the focus";
    const auto focused = callExtension(*session, "FocusedWindow");
    std::smatch frame;
    ASSERT_TRUE(focused && std::regex_search(*focused, frame, std::regex(R"(\((\d+), (\d+), (\d+), (\d+)\))")))
        << focused.value_or("no answer");
    const auto mode = [&](const std::string& method, const std::vector<std::string>& arguments) {
        std::vector<std::string> call{std::string("--dest=") + shellModeName, shellModePath,
                                      std::string(shellModeName) + "." + method};
        call.insert(call.end(), arguments.begin(), arguments.end());
        return sendOnBus(*session, call);
    };
    const auto move = [&](double x, double y) {
        return mode("PointerMove", {"double:" + std::to_string(x), "double:" + std::to_string(y)}).has_value();
    };
    const double grabX = std::stoi(frame[1]) + std::stoi(frame[3]) / 2.0;
    const double grabY = std::stoi(frame[2]) + std::stoi(frame[4]) / 2.0;
    constexpr std::uint32_t super = 125;
    ASSERT_TRUE(move(grabX, grabY));
    ASSERT_TRUE(session->sendKey(super, true));
    ASSERT_TRUE(mode("PointerButton", {"boolean:true"}));
    // The pointer moves once the shell's move has begun.
    std::string pointer;
    ASSERT_TRUE(session->waitUntil([&] {
        pointer = mode("Pointer", {}).value_or("");
        return std::regex_search(pointer, std::regex(R"re("grab":[1-9])re"));
    })) << "the shell never began the move: "
        << pointer;
    for (double x = grabX + 80; x < 2878; x += 80) ASSERT_TRUE(move(x, 400));
    ASSERT_TRUE(move(2878, 400));
    ASSERT_TRUE(process->waitForError("GNOME Shell placed the panel pellory-snap-preview at 2240,0 (640x800)"))
        << process->standardError();
    ASSERT_TRUE(mode("PointerButton", {"boolean:false"}));
    ASSERT_TRUE(session->sendKey(super, false));
    std::optional<std::string> now;
    EXPECT_TRUE(session->waitUntil([&] {
        now = callExtension(*session, "FocusedWindow");
        return now && now->find("(2240, 0, 640, 800)") != std::string::npos;
    })) << "the terminal never took the second monitor's right half: "
        << now.value_or("no answer");
    expectRunsOnWaylandAndQuits(*process);
}

bool clickAt(GnomeShellSession& session, const nlohmann::json& box) {
    const double x = box[0].get<double>() + box[2].get<double>() / 2;
    const double y = box[1].get<double>() + box[3].get<double>() / 2;
    const std::string method = std::string(shellModeName) + ".";
    return sendOnBus(session, {std::string("--dest=") + shellModeName, shellModePath, method + "PointerMove",
                               "double:" + std::to_string(x), "double:" + std::to_string(y)}) &&
           sendOnBus(session, {std::string("--dest=") + shellModeName, shellModePath, method + "PointerButton",
                               "boolean:true"}) &&
           sendOnBus(session, {std::string("--dest=") + shellModeName, shellModePath, method + "PointerButton",
                               "boolean:false"});
}

// A GNOME Shell with Pellory's extension, which draws the item in the top bar, and the tests' shell
// mode, which reads it; nothing, and why, when the shell cannot start.
std::unique_ptr<GnomeShellSession> startShellWithTopBar(std::string* why) {
    const auto extensions = fs::path(PELLORY_PROGRAM).parent_path().parent_path() / "share/gnome-shell/extensions";
    return GnomeShellSession::start(
        why, {{"pellory@veskor.com", extensions / "pellory@veskor.com"},
              {"shell-mode@tests.pellory.veskor.com", fs::path(PELLORY_GNOME_SHELL_MODE_EXTENSION)}});
}
constexpr const char* shellModeMissing =
    "The tests' shell mode extension did not come up in this GNOME Shell (it is written for 43 and 44).";

// The entry of this label in the top bar's item; null when there is none.
nlohmann::json topBarEntry(const nlohmann::json& item, const std::string& label) {
    for (const auto& each : item.value("entries", nlohmann::json::array()))
        if (each.value("label", "") == label) return each;
    return nlohmann::json();
}

// Opens the item's menu: the top bar slides in as the shell starts and lays the item out on a
// later frame, so the icon is clicked where it stands once two readings agree, and again while the
// menu stays shut. True once the menu is open with the entry `label` laid out.
bool openTopBarMenu(GnomeShellSession& session, const std::string& label) {
    const auto openAndLaidOut = [&] {
        const auto item = topBarItem(session);
        const auto entry = topBarEntry(item, label);
        return item.value("open", false) && !entry.is_null() && entry["box"][2].get<int>() > 0;
    };
    for (int attempt = 0; attempt < 5; ++attempt) {
        nlohmann::json box;
        if (!session.waitUntil([&] {
                const auto read = topBarItem(session);
                const bool settled = read.contains("box") && read["box"] == box && box[2].get<int>() > 0;
                box = read.value("box", nlohmann::json());
                return settled;
            }))
            return false;
        if (!topBarItem(session).value("open", false) && !clickAt(session, box)) return false;
        if (session.waitUntil(openAndLaidOut, std::chrono::seconds(6))) return true;
    }
    return false;
}

// Where the entry `label` of the open menu stands, once the shell has the menu still and two
// readings of its place agree (the menu and its submenus slide open); null when it never did.
nlohmann::json settledEntryBox(GnomeShellSession& session, const std::string& label) {
    nlohmann::json place;
    const bool settled = session.waitUntil([&] {
        const auto item = topBarItem(session);
        const auto entry = topBarEntry(item, label);
        if (!item.value("open", false) || item.value("moving", true) || entry.is_null() ||
            entry["box"][3].get<int>() <= 0) {
            place = nullptr;
            return false;
        }
        const bool same = entry["box"] == place;
        place = entry["box"];
        return same;
    });
    return settled ? place : nlohmann::json();
}

// GNOME Shell shows no tray: Pellory's extension shows the program's item in the top bar, with the
// menu's items, and the program does not fall back to opening its settings; the switch clicked
// there with the shell's pointer runs in the program, which sends it back unticked. Once the
// program quits, the item goes.
TEST_F(GnomeShellProgram, TheTopBarShowsTheItemAndItsMenuRunsInTheProgram) {
    std::string why;
    auto session = startShellWithTopBar(&why);
    if (!session) GTEST_SKIP() << why;
    ASSERT_TRUE(session->waitForName("com.veskor.pellory.GnomeShell"));
    if (!session->waitForName(shellModeName)) GTEST_SKIP() << shellModeMissing;
    EXPECT_EQ(topBarItem(*session), nlohmann::json::object()) << "an item shows before the program runs";
    auto environment = session->environment();
    environment["XDG_SESSION_TYPE"] = "wayland";
    environment["XDG_CURRENT_DESKTOP"] = "GNOME";
    auto process = launch(environment);
    ASSERT_TRUE(process->waitForError(waylandStartedLine)) << process->standardError();
    EXPECT_EQ(process->standardError().find("shows no tray icons"), std::string::npos) << process->standardError();

    nlohmann::json item;
    const auto has = [&](const std::string& label) { return !topBarEntry(item, label).is_null(); };
    ASSERT_TRUE(session->waitUntil([&] {
        item = topBarItem(*session);
        return has("Quit Pellory");
    })) << item.dump(1)
        << process->standardError();
    EXPECT_TRUE(item.value("inBar", false)) << item.dump(1);
    for (const char* label : {"Settings…", "Shortcuts & Gestures Enabled"}) EXPECT_TRUE(has(label)) << label;

    // The switch, the menu's first entry.
    constexpr const char* master = "Shortcuts & Gestures Enabled";
    ASSERT_TRUE(openTopBarMenu(*session, master)) << topBarItem(*session).dump(1);
    EXPECT_TRUE(topBarEntry(topBarItem(*session), master).value("checked", false));
    const auto place = settledEntryBox(*session, master);
    ASSERT_FALSE(place.is_null()) << topBarItem(*session).dump(1);
    EXPECT_FALSE(picture(*session, "gnome-top-bar-menu.png").isNull());
    RecordProperty("screenshot", (fs::absolute("screenshots") / "gnome-top-bar-menu.png").string());
    ASSERT_TRUE(clickAt(*session, place));
    // The program ran it: its engines are off, so it sends the switch unticked and the label dimmed.
    nlohmann::json entry;
    EXPECT_TRUE(session->waitUntil([&] {
        item = topBarItem(*session);
        entry = topBarEntry(item, master);
        return !entry.is_null() && !entry.value("checked", true);
    })) << "the switch chosen in the top bar did not run in the program\n"
        << item.dump(1) << process->standardError();
    process->signal(SIGTERM);
    const auto exit = process->waitForExit();
    ASSERT_TRUE(exit) << process->standardError();
    EXPECT_EQ(*exit, RunningProcess::Exit{}) << process->standardError();
    EXPECT_TRUE(session->waitUntil([&] { return topBarItem(*session) == nlohmann::json::object(); }))
        << "the item stayed in the top bar after the program quit";
}

// Pellory's extension switched off while the program runs takes its shortcuts and its top-bar item
// with it: the program says the shortcuts are not active and that no tray shows its item; switched
// on again, the shell binds the shortcuts again and the item is back in the top bar.
TEST_F(GnomeShellProgram, TheExtensionSwitchedOffAndOnIsFollowed) {
    std::string why;
    auto session = startShellWithTopBar(&why);
    if (!session) GTEST_SKIP() << why;
    ASSERT_TRUE(session->waitForName("com.veskor.pellory.GnomeShell"));
    if (!session->waitForName(shellModeName)) GTEST_SKIP() << shellModeMissing;
    auto environment = session->environment();
    environment["XDG_SESSION_TYPE"] = "wayland";
    environment["XDG_CURRENT_DESKTOP"] = "GNOME";
    environment["PELLORY_LOG_LEVEL"] = "debug";
    const auto itemShows = [&] {
        for (const auto& entry : topBarItem(*session).value("entries", nlohmann::json::array()))
            if (entry.value("label", "") == "Quit Pellory") return true;
        return false;
    };
    auto process = launch(environment);
    ASSERT_TRUE(process->waitForError(waylandStartedLine)) << process->standardError();
    ASSERT_TRUE(process->waitForError("GNOME Shell now binds")) << process->standardError();
    // The whole line, with how many the shell binds: the same again once the extension is back.
    const std::string started = process->standardError();
    const auto at = started.find("GNOME Shell now binds");
    const std::string bound = started.substr(at, started.find('\n', at) - at);
    const auto served = [&] {
        const auto answer = session->call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                          "org.freedesktop.DBus.NameHasOwner", {"com.veskor.pellory.GnomeShell"});
        return answer && answer->find("true") != std::string::npos;
    };
    const auto switchExtension = [&](bool on) {
        return session->runToEnd("gnome-extensions", {on ? "enable" : "disable", "pellory@veskor.com"});
    };

    ASSERT_TRUE(session->waitUntil(itemShows)) << process->standardError();
    ASSERT_EQ(switchExtension(false), 0);
    ASSERT_TRUE(session->waitUntil([&] { return !served(); })) << "the extension never went";
    EXPECT_TRUE(process->waitForNextError("The desktop shows Pellory's item nowhere now")) << process->standardError();
    EXPECT_TRUE(process->waitForError("Shortcuts stopped acting: ")) << process->standardError();

    ASSERT_EQ(switchExtension(true), 0);
    ASSERT_TRUE(session->waitForName("com.veskor.pellory.GnomeShell")) << "the extension never came back";
    EXPECT_TRUE(process->waitForNextError(bound)) << process->standardError();
    EXPECT_TRUE(session->waitUntil(itemShows)) << "the item did not come back to the top bar\n"
                                               << process->standardError();
    EXPECT_TRUE(process->waitForError("The desktop shows Pellory's item in the top bar now"))
        << process->standardError();
    process->signal(SIGTERM);
    const auto exit = process->waitForExit();
    ASSERT_TRUE(exit) << process->standardError();
    EXPECT_EQ(*exit, RunningProcess::Exit{}) << process->standardError();
}

// The top bar's Recent Copies lists each copy as an entry of its own: clicked there, it is what
// other programs paste next, and the menu shows no submenu inside it.
TEST_F(GnomeShellProgram, ACopyClickedInTheTopBarsRecentCopiesIsCopied) {
    if (::access("/usr/bin/gdbus", X_OK) != 0) GTEST_SKIP() << "gdbus is not installed, so the clipboard cannot be read.";
    const auto extensions = fs::path(PELLORY_PROGRAM).parent_path().parent_path() / "share/gnome-shell/extensions";
    std::string why;
    auto session = GnomeShellSession::start(
        &why, {{"pellory@veskor.com", extensions / "pellory@veskor.com"},
               {"shell-mode@tests.pellory.veskor.com", fs::path(PELLORY_GNOME_SHELL_MODE_EXTENSION)}});
    if (!session) GTEST_SKIP() << why;
    ASSERT_TRUE(session->waitForName("com.veskor.pellory.GnomeShell"));
    if (!session->waitForName(shellModeName))
        GTEST_SKIP() << "The tests' shell mode extension did not come up in this GNOME Shell (it is written for 43 "
                        "and 44).";
    // Two copies kept from an earlier run, the newest first.
    const std::vector<std::string> copies{"the second copy", "the first copy"};
    const auto support = home_.path() / "data" / "com.veskor.pellory";
    fs::create_directories(support);
    std::ofstream(support / "clipboard.json")
        << R"([{"id":"6F1C0B4E-2D3A-4B5C-8D9E-0A1B2C3D4E5F","text":")" << copies[0]
        << R"(","copiedAt":800000000,"isPinned":false},{"id":"7A2D1C5F-3E4B-4C6D-9E0F-1B2C3D4E5F60","text":")"
        << copies[1] << R"(","copiedAt":799999000,"isPinned":false}])";
    auto process = launch(gnomeEnvironment(*session));
    ASSERT_TRUE(process->waitForError(waylandStartedLine)) << process->standardError();

    ASSERT_TRUE(openTopBarMenu(*session, "Recent Copies")) << topBarItem(*session).dump(1);
    nlohmann::json item;
    ASSERT_TRUE(session->waitUntil([&] {
        item = topBarItem(*session);
        return std::ranges::all_of(copies, [&](const auto& copy) { return !topBarEntry(item, copy).is_null(); });
    })) << item.dump(1)
        << process->standardError();
    EXPECT_EQ(topBarEntry(item, copies[1]).value("kind", ""), "item") << "a submenu inside Recent Copies";
    const auto recent = settledEntryBox(*session, "Recent Copies");
    ASSERT_FALSE(recent.is_null()) << topBarItem(*session).dump(1);
    ASSERT_TRUE(clickAt(*session, recent));
    const auto first = settledEntryBox(*session, copies[1]);
    ASSERT_FALSE(first.is_null()) << "Recent Copies did not unfold\n" << topBarItem(*session).dump(1);
    EXPECT_FALSE(picture(*session, "gnome-top-bar-recent-copies.png").isNull());
    RecordProperty("screenshot", (fs::absolute("screenshots") / "gnome-top-bar-recent-copies.png").string());
    ASSERT_TRUE(clickAt(*session, first));
    // What the shell's clipboard holds, as the extension reads it.
    std::string held, answer;
    EXPECT_TRUE(session->waitUntil([&] {
        answer = callExtension(*session, "ClipboardContent", {"'text/plain;charset=utf-8'"}).value_or("");
        held.clear();
        const std::regex byte("0x([0-9a-f]{2})");
        for (auto it = std::sregex_iterator(answer.begin(), answer.end(), byte);
             it != std::sregex_iterator(); ++it)
            held.push_back(static_cast<char>(std::stoi((*it)[1], nullptr, 16)));
        return held == copies[1];
    })) << "the clipboard holds \"" << held << "\" (" << answer << ")\n"
        << process->standardError();
    expectRunsOnWaylandAndQuits(*process);
}

// The note under the tray on GNOME Shell, asked for by its shortcut while a terminal has the
// keyboard: the extension places it where the toast stands, at the top right of the work area
// below the top bar, and it is drawn there whole. As every panel there, it hands the keyboard
// back to the terminal as it shows; a click in it gives it the keyboard, what is typed then is the
// note's, and Escape closes it and gives the keyboard back to the terminal.
TEST_F(GnomeShellProgram, TheNoteOpensAtTheTopRightOfTheWorkAreaAndTakesTheKeyboardWhenClicked) {
    for (const char* tool : {"/usr/bin/foot", "/usr/bin/gdbus"})
        if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed, so the note cannot be watched.";
    std::string why;
    auto session = startWithShellMode(&why);
    if (!session) GTEST_SKIP() << why;
    writeShortcutSettings(home_.path(), {}, nKeyCode, "showNotepad");
    if (HasFatalFailure()) return;
    const auto environment = gnomeEnvironment(*session);
    const auto typed = session->runtimeFolder() / "typed";
    const std::string expected = "after\n";
    auto foot = startTerminalInFront(*session, typed, expected.size());
    ASSERT_TRUE(foot) << "the terminal never took the focus";
    auto process = launch(environment);
    ASSERT_TRUE(process->waitForError(waylandStartedLine)) << process->standardError();
    ASSERT_TRUE(process->waitForError("GNOME Shell placed the panel pellory-toast at ")) << process->standardError();
    ASSERT_TRUE(bringToFront(*session, foot->pid())) << "the terminal never took the focus back";
    const QImage before = settledPicture(*session, "gnome-before-note.png");
    const auto inFront = [&](pid_t pid) { return session->waitUntil([&] { return focusedProcess(*session) == pid; }); };

    // Ctrl+Alt+N, as the kernel numbers the keys.
    ASSERT_TRUE(session->pressKeys({29, 56, 49}));
    ASSERT_TRUE(process->waitForError("GNOME Shell placed the panel pellory-note at ")) << process->standardError();
    const QRect note = placedOnGnome(*process, "pellory-note");
    const QRect area = workArea(*session);
    ASSERT_FALSE(area.isEmpty());
    EXPECT_GT(area.y(), 0) << "the work area leaves out the top bar";
    expectAtTheTraysEnd(note, area);
    EXPECT_EQ(note.size(), QSize(340, 260)) << frameText(note);
    EXPECT_TRUE(inFront(foot->pid())) << "the note kept the keyboard as it showed";
    // Drawn whole where the shell says it stands: every row and column of its place changed.
    const QImage shown = settledPicture(*session, "gnome-note.png", before);
    RecordProperty("screenshot", (fs::absolute("screenshots") / "gnome-note.png").string());
    EXPECT_EQ(changed(before.copy(note), shown.copy(note)), QRect(QPoint(), note.size()));

    // A click in the note gives it the keyboard: n o t e d, then Escape, which closes it.
    ASSERT_TRUE(clickAt(*session, nlohmann::json::array({note.x(), note.y(), note.width(), note.height()})));
    ASSERT_TRUE(inFront(process->pid())) << "a click in the note did not give it the keyboard";
    for (std::uint32_t key : {49, 24, 20, 18, 32}) ASSERT_TRUE(session->pressKeys({key}));
    // Saved as it is typed.
    const auto support = home_.path() / "data" / "com.veskor.pellory";
    EXPECT_TRUE(session->waitUntil([&] {
        return platform::testing::readFixtureFile(support / "Notepad.txt") == "noted";
    })) << platform::testing::readFixtureFile(support / "Notepad.txt");
    ASSERT_TRUE(session->pressKeys({1}));
    EXPECT_TRUE(session->waitUntil([&] { return windowsOf(*session, process->pid()) == 0; }))
        << "Escape left the note open\n"
        << platform::testing::readFixtureFile(support / "pellory.log");
    EXPECT_TRUE(inFront(foot->pid())) << "the terminal did not get the keyboard back";

    // a f t e r, then Return: the terminal's.
    for (std::uint32_t key : {30, 33, 20, 18, 19, 28}) ASSERT_TRUE(session->pressKeys({key}));
    ASSERT_TRUE(foot->waitForExit(std::chrono::seconds(30))) << "the terminal did not get its line";
    EXPECT_EQ(platform::testing::readFixtureFile(typed), expected);
    expectRunsOnWaylandAndQuits(*process);
}

// Show clipboard history, by its shortcut, opens the settings window in front of the terminal;
// left behind the terminal, the same shortcut brings it in front again, the shell reports.
TEST_F(GnomeShellProgram, TheClipboardHistoryComesInFrontOfTheTerminal) {
    for (const char* tool : {"/usr/bin/foot", "/usr/bin/gdbus"})
        if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed, so no window can be in front.";
    std::string why;
    auto session = startWithTheExtension(&why);
    if (!session) GTEST_SKIP() << why;
    writeShortcutSettings(home_.path(), {}, nKeyCode, "showClipboardHistory");
    if (HasFatalFailure()) return;
    auto foot = startTerminalInFront(*session, session->runtimeFolder() / "typed", 1);
    ASSERT_TRUE(foot) << "the terminal never took the focus";
    auto process = launch(gnomeEnvironment(*session));
    ASSERT_TRUE(process->waitForError(waylandStartedLine)) << process->standardError();
    ASSERT_TRUE(process->waitForError("GNOME Shell placed the panel pellory-toast at ")) << process->standardError();
    ASSERT_TRUE(bringToFront(*session, foot->pid())) << "the terminal never took the focus back";
    const auto inFront = [&](pid_t pid) { return session->waitUntil([&] { return focusedProcess(*session) == pid; }); };

    // Ctrl+Alt+N, as the kernel numbers the keys.
    ASSERT_TRUE(session->pressKeys({29, 56, 49}));
    ASSERT_TRUE(inFront(process->pid())) << "the settings window never came\n" << process->standardError();
    ASSERT_TRUE(bringToFront(*session, foot->pid())) << "the terminal never took the focus back";
    ASSERT_TRUE(session->pressKeys({29, 56, 49}));
    EXPECT_TRUE(inFront(process->pid())) << "the settings window stayed behind the terminal\n"
                                         << process->standardError();
    expectRunsOnWaylandAndQuits(*process);
}

// The windows of the tests' highlighting field (`PelloryHighlightingWindow`), where no terminal
// runs: `start` opens one in the session, and `takeFocus` sees that a window has the focus,
// asking the desktop for it where new windows do not take it by themselves.
class HighlightingWindows {
public:
    HighlightingWindows(std::function<std::unique_ptr<RunningProcess>()> start,
                        std::function<bool(RunningProcess&)> takeFocus)
        : start_(std::move(start)), takeFocus_(std::move(takeFocus)) {}

    // The first window opens and takes the focus, or takes it back as the other one closes.
    bool focusFirst() {
        if (!first_) first_ = start_();
        if (other_) {
            other_->signal(SIGTERM);
            other_->waitForExit();
            other_.reset();
        }
        return first_ && takeFocus_(*first_);
    }
    // Another window opens and takes the focus.
    bool focusOther() {
        other_ = start_();
        return other_ && takeFocus_(*other_);
    }
    // The first window's text highlighted by `keys`, once the window offered it.
    bool highlightFirst(const std::function<bool()>& keys) {
        return first_ && keys() && first_->waitForNextOutput("highlighted");
    }
    bool firstGotEscape() { return first_ && first_->waitForNextOutput("escape"); }
    // What the windows said, for a failure's message.
    std::string said() const {
        std::string text;
        for (const auto* window : {first_.get(), other_.get()})
            if (window) text += window->standardOutput() + window->standardError();
        return text;
    }

private:
    std::function<std::unique_ptr<RunningProcess>()> start_;
    std::function<bool(RunningProcess&)> takeFocus_;
    std::unique_ptr<RunningProcess> first_, other_;
};

// The selection bar on KWin, asked for by the shortcut over text highlighted with the keys: it goes
// when another window takes the focus, and on Escape (kglobalaccel's while the bar shows), which
// the program then types into the window that has the focus. Foot cannot be the window here: it
// divides by the output's physical size, which KWin's virtual output gives as -1 mm.
TEST_F(KWinProgram, TheSelectionBarGoesOnEscapeAndWhenAnotherWindowTakesTheFocus) { expectTheSelectionBarOnKWin(false); }

// The same with the pointer on a second output, smaller, right of the one with the windows: the bar
// stands by the pointer there, whole on that output. KWin's virtual outputs share one mode, so the
// second is scaled by 1.25, 1280x800 in the layout's points.
TEST_F(KWinProgram, TheSelectionBarStandsByThePointerOnTheSecondOutput) { expectTheSelectionBarOnKWin(true); }

void KWinProgram::expectTheSelectionBarOnKWin(bool pointerOnSecondOutput) {
    const fs::path typer = PELLORY_FAKE_INPUT_TYPER;
    std::string why;
    auto session = KWinSession::start(
        &why, KWinSession::Options{
                  .outputs = pointerOnSecondOutput ? 2 : 1,
                  .homeFiles = {KWinSession::fakeInputEntry(typer), KWinSession::fakeInputEntry(PELLORY_PROGRAM)},
                  .pictures = true,
                  .scales = pointerOnSecondOutput ? std::vector<double>{1, 1.25} : std::vector<double>{}});
    if (!session) GTEST_SKIP() << why;
    // The output under the pointer as KWin lays it out: the first is KWin's default 1600x1000.
    QRect pointerOutput(0, 0, 1600, 1000);
    if (pointerOnSecondOutput) {
        const auto outputs = session->outputs(&why);
        ASSERT_TRUE(outputs) << why;
        ASSERT_EQ(outputs->size(), 2u);
        const auto& second = (*outputs)[1];
        pointerOutput = QRect(second.x, second.y, second.width, second.height);
        ASSERT_EQ(pointerOutput, QRect(1600, 0, 1280, 800)) << "KWin did not scale the second output";
    }
    const QPoint still = pointerOnSecondOutput ? pointerOutput.center() : QPoint(800, 600);
    const std::string at = "pointer:" + std::to_string(still.x()) + "," + std::to_string(still.y());
    // Ctrl+Alt+J: KWin keeps Ctrl+Alt+Escape for itself.
    writeSelectionSettings(home_.path(), *platform::KeyCodeTable::usLayoutKeyCode(U'j'));
    if (HasFatalFailure()) return;
    // As a user's own copy, the program runs as the session's user: KWin lets a program use its
    // fake input by the running file it reads in /proc, and runs the scripts the program writes
    // into the session's runtime folder.
    if (::geteuid() == 0) {
        std::error_code failed;
        for (const auto& entry : fs::recursive_directory_iterator(home_.path()))
            ASSERT_EQ(::chown(entry.path().c_str(), 65534, 65534), 0) << entry.path();
        ASSERT_EQ(::chown(home_.path().c_str(), 65534, 65534), 0);
    }
    auto process = session->run(PELLORY_PROGRAM, {},
                                {{"HOME", home_.path().string()},
                                 {"XDG_DATA_HOME", (home_.path() / "data").string()},
                                 {"XDG_CONFIG_HOME", (home_.path() / "config").string()},
                                 {"XDG_SESSION_TYPE", "wayland"},
                                 {"XDG_CURRENT_DESKTOP", "KDE"},
                                 {"PELLORY_LOG_LEVEL", "debug"}});
    ASSERT_TRUE(process && process->waitForError(waylandStartedLine)) << (process ? process->standardError() : "");
    const auto type = [&](const std::string& step) {
        auto typing = session->run(typer, {step});
        return typing && typing->waitForOutput("typed", std::chrono::seconds(30));
    };
    // KWin gives the focus to a new window, and back to the one below when it closes.
    std::unique_ptr<RunningProcess> pointer;
    HighlightingWindows windows([&] { return session->run(PELLORY_HIGHLIGHTING_WINDOW, {"highlighted words"}); },
                                [](RunningProcess& window) { return window.waitForNextOutput("active"); });
    const SelectionBarDesk desk{
        .name = pointerOnSecondOutput ? "kwin-second-output" : "kwin",
        .picture =
            [&](const std::string& name) {
                RecordProperty("screenshot", (fs::absolute("screenshots") / name).string());
                return picture(*session, name);
            },
        .focusFirst = [&] { return windows.focusFirst(); },
        .highlight = [&] { return windows.highlightFirst([&] { return type("a:control"); }); },
        .focusOther = [&] { return windows.focusOther(); },
        .pressShortcut = [&] { return type("j:control+option"); },
        .shown = "The compositor placed the panel selectionBar (",
        // KWin's fake input keeps the pointer where the typer leaves it while the typer holds it.
        .movePointer =
            [&] {
                pointer = session->run(typer, {at, "hold:on"});
                return pointer && pointer->waitForOutput("typed", std::chrono::seconds(30));
            },
        .pointer = still,
        .pointerOutput = pointerOutput,
        .gone = [&] { return process->waitForNextError("The panel selectionBar left the screen"); },
        .pressEscape = [&] { return type("escape:none"); },
        .escapeReached = [&] { return windows.firstGotEscape(); },
        .said = [&] { return windows.said(); },
    };
    // The launch toast has come and gone, so the bar is all that changes on the output.
    ASSERT_TRUE(launchToastCameAndWent(*process)) << process->standardError();
    expectTheSelectionBarToGo(*process, home_.path(), desk);
}

// The selection bar on GNOME Shell, asked for by the shortcut over text highlighted in a terminal,
// goes when another window takes the focus. The shell grants no grab of Escape alone, so there
// Escape cannot dismiss it.
TEST_F(GnomeShellProgram, TheSelectionBarGoesWhenAnotherWindowTakesTheFocus) {
    // Room for a banner of the shell's under the top bar; the bar stands far below, by the pointer.
    constexpr int bannerHeight = 120;
    if (::access("/usr/bin/foot", X_OK) != 0) GTEST_SKIP() << "foot is not installed, so no selection can be made.";
    std::string why;
    auto session = startWithTheExtension(
        &why, {{"shell-mode@tests.pellory.veskor.com", fs::path(PELLORY_GNOME_SHELL_MODE_EXTENSION)}});
    if (!session) GTEST_SKIP() << why;
    if (!session->waitForName(shellModeName))
        GTEST_SKIP() << "The tests' shell mode extension did not come up in this GNOME Shell (it is written for 43 "
                        "and 44).";
    // Ctrl+Alt+J: the shell keeps Ctrl+Alt+Escape for itself.
    writeSelectionSettings(home_.path(), *platform::KeyCodeTable::usLayoutKeyCode(U'j'));
    if (HasFatalFailure()) return;
    auto process = launch(gnomeEnvironment(*session));
    ASSERT_TRUE(process->waitForError(waylandStartedLine)) << process->standardError();
    // Two terminals, each given the focus through the extension (the shell does not always give a
    // new window the focus). The first highlights through its own escape sequence at each line
    // typed, as a terminal offers a highlight made with the pointer.
    std::unique_ptr<RunningProcess> first, other;
    const auto focus = [&](std::unique_ptr<RunningProcess>& terminal, const std::string& script) {
        if (!terminal) terminal = session->run("foot", {"sh", "-c", script});
        return terminal && bringToFront(*session, terminal->pid());
    };
    // Keys as the kernel numbers them: Ctrl 29, Alt 56, J 36, Return 28.
    SelectionBarDesk desk{
        .name = "gnome",
        .picture =
            [&](const std::string& name) {
                RecordProperty("screenshot", (fs::absolute("screenshots") / name).string());
                return picture(*session, name);
            },
        .focusFirst =
            [&] { return focus(first, "while read line; do printf '\\033]52;p;aW4gdGhlIHRlcm1pbmFs\\a'; done"); },
        // Until the shell holds it as made after the terminal took the focus.
        .highlight =
            [&] {
                return session->pressKeys({28}) && session->waitUntil([&] {
                    return callExtension(*session, "PrimarySelection").value_or("").starts_with("(true, true,");
                });
            },
        .focusOther = [&] { return focus(other, "exec cat > /dev/null"); },
        .pressShortcut =
            [&] {
                return session->pressKeys({29, 56, 36});
            },
        .shown = "GNOME Shell placed the panel selectionBar at ",
        .movePointer =
            [&] {
                return sendOnBus(*session, {std::string("--dest=") + shellModeName, shellModePath,
                                            std::string(shellModeName) + ".PointerMove", "double:800", "double:600"})
                    .has_value();
            },
        .pointer = QPoint(800, 600),
        // With its item in the top bar, the program shows no window but its panels.
        .gone = [&] { return session->waitUntil([&] { return windowsOf(*session, process->pid()) == 0; }); },
        .pressEscape = {},
        .escapeReached = {},
    };
    // The launch toast has come and gone, so the bar is all that changes on the output but the top
    // bar, whose clock turns each minute, and the shell's banners under it (its notice at start
    // that the screen cannot lock goes a while after the pointer moves).
    ASSERT_TRUE(process->waitForError("GNOME Shell placed the panel pellory-toast at ")) << process->standardError();
    ASSERT_TRUE(session->waitUntil([&] { return windowsOf(*session, process->pid()) == 0; }));
    const auto workArea = topBarItem(*session, "dateMenu").value("workArea", nlohmann::json::array());
    ASSERT_TRUE(workArea.size() == 4 && workArea[1].is_number() && workArea[1].get<int>() > 0) << workArea.dump();
    desk.changesByItself = QRect(0, 0, 1 << 16, workArea[1].get<int>() + bannerHeight);
    expectTheSelectionBarToGo(*process, home_.path(), desk);
}

}  // namespace
}  // namespace pellory
