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

#include "PlatformKit/defaults/Defaults.h"
#include "PlatformKit/testing/GnomeShellSession.h"
#include "PlatformKit/testing/KWinSession.h"
#include "PlatformKit/testing/RunningProcess.h"
#include "PlatformKit/testing/SwaySession.h"
#include "PlatformKit/testing/TemporaryHome.h"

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

    // Up on the Wayland platform, without Qt's complaints, and it quits when asked.
    static void expectRunsOnWaylandAndQuits(RunningProcess& process) {
        ASSERT_TRUE(process.waitForError(waylandStartedLine)) << process.standardError();
        EXPECT_NE(process.standardError().find(waylandPlatformLine), std::string::npos) << process.standardError();
        process.signal(SIGTERM);
        const auto exit = process.waitForExit();
        ASSERT_TRUE(exit) << process.standardError();
        EXPECT_EQ(*exit, RunningProcess::Exit{}) << process.standardError();
        EXPECT_EQ(process.standardError().find("qt.qpa"), std::string::npos) << process.standardError();
        EXPECT_EQ(process.standardError().find("does not support"), std::string::npos) << process.standardError();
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
class SwayProgram : public WaylandProgram {};
class KWinProgram : public WaylandProgram {};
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

// A picture of the whole output, read back; an empty image when grim failed.
QImage picture(SwaySession& session, const fs::path& file) {
    if (session.runToEnd("grim", {file.string()}) != 0) return {};
    return QImage(QString::fromStdString(file.string())).convertToFormat(QImage::Format_RGB32);
}

// The output once what was drawn last has settled (two pictures alike, within 20 tries).
QImage settledPicture(SwaySession& session, const fs::path& file) {
    QImage before = picture(session, file);
    for (int tries = 0; tries < 20; ++tries) {
        QImage again = picture(session, file);
        if (!again.isNull() && again == before) break;
        before = again;
    }
    return before;
}

// The smallest rectangle holding every pixel that differs between two pictures of one output.
QRect changed(const QImage& before, const QImage& after) {
    QRect box;
    if (before.size() != after.size()) return box;
    for (int y = 0; y < after.height(); ++y) {
        const auto* a = reinterpret_cast<const QRgb*>(before.constScanLine(y));
        const auto* b = reinterpret_cast<const QRgb*>(after.constScanLine(y));
        for (int x = 0; x < after.width(); ++x)
            if (a[x] != b[x]) box |= QRect(x, y, 1, 1);
    }
    return box;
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
    const QImage before = settledPicture(*session, folder / "sway-before-toast.png");
    ASSERT_FALSE(before.isNull());

    const auto shotFile = folder / "sway-toast.png";
    QRect toast;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (toast.isEmpty() && std::chrono::steady_clock::now() < deadline)
        toast = changed(before, picture(*session, shotFile));
    ASSERT_FALSE(toast.isEmpty()) << process->standardError();
    const auto seenAt = std::chrono::steady_clock::now();
    RecordProperty("screenshot", shotFile.string());

    EXPECT_EQ(session->runToEnd("wtype", {"during"}), 0);
    // Still on screen after the typing, and the terminal still has the keyboard. The toast goes by
    // itself 3.4 s after it came, so only a picture begun well within that can tell.
    const bool inTime = std::chrono::steady_clock::now() - seenAt < std::chrono::seconds(2);
    const auto afterTyping = changed(before, picture(*session, folder / "sway-toast-after-typing.png"));
    if (inTime) {
        EXPECT_TRUE(afterTyping.intersects(toast));
    }
    const auto views = session->views();
    EXPECT_TRUE(std::any_of(views.begin(), views.end(), footFocused)) << session->tree()->dump(1);
    EXPECT_EQ(toast.right(), before.width() - 8 - 1)
        << toast.x() << "," << toast.y() << " " << toast.width() << "x" << toast.height();
    EXPECT_EQ(toast.top(), 8) << toast.x() << "," << toast.y() << " " << toast.width() << "x" << toast.height();
    EXPECT_LT(toast.width(), before.width() / 2);

    EXPECT_EQ(session->runToEnd("wtype", {"after", "-k", "Return"}), 0);
    ASSERT_TRUE(foot->waitForExit(std::chrono::seconds(30))) << "the terminal did not get its line";
    std::ifstream file(typed, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, expected);
    expectRunsOnWaylandAndQuits(*process);
}

// What a user who asks for the selection bar by a shortcut has set: the bar only when asked, the
// welcome done, the shortcut Ctrl+Alt+Escape. wtype gives each key a code in the order it first
// types it, so only its first, Escape here, has the code a keyboard gives it, which sway's
// bindings match.
void writeSelectionSettings(const fs::path& home) {
    const auto preferences = home / "config" / "pellory" / "preferences";
    fs::create_directories(preferences);
    const auto encoded = platform::encodeBinaryPropertyList({{"hasCompletedWelcome", platform::PropertyValue(true)},
                                                             {"selectionMode", platform::PropertyValue("onDemand")}});
    ASSERT_TRUE(encoded) << encoded.error();
    std::ofstream(preferences / "com.veskor.pellory.plist", std::ios::binary)
        .write(reinterpret_cast<const char*>(encoded->data()), static_cast<std::streamsize>(encoded->size()));
    const auto support = home / "data" / "com.veskor.pellory";
    fs::create_directories(support);
    std::ofstream(support / "mappings.json") << R"({"schemaVersion": 1, "mappings": [
        {"id": "00000000-0000-0000-0000-000000000001", "isEnabled": true, "name": "",
         "trigger": {"hotkey": {"_0": {"keyCode": 53, "modifiers": 12}}}, "action": {"showSelectionBar": {}}}]})";
}

// The selection bar on sway, asked for by the shortcut over text highlighted in a terminal: it goes
// when another window takes the focus, and on Escape, which the terminal then gets as typed.
TEST_F(SwayProgram, TheSelectionBarGoesOnEscapeAndWhenAnotherWindowTakesTheFocus) {
    for (const char* tool :
         {"/usr/bin/wtype", "/usr/bin/foot", "/usr/bin/wl-copy", "/usr/bin/wl-paste", "/usr/bin/grim"})
        if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed, so no selection can be made.";
    std::string why;
    auto session =
        SwaySession::start(&why, 1600, 1000, "no_focus [app_id=\"com.veskor.pellory\" title=\"Settings|Welcome\"]\n");
    if (!session) GTEST_SKIP() << why;
    writeSelectionSettings(home_.path());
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

    const auto focus = [&](const std::string& appId) {
        return session->command("[app_id=\"" + appId + "\"] focus") && session->waitForView([&](const auto& view) {
            return field(view, "app_id") == appId && view.value("focused", false);
        });
    };
    // Text highlighted after the terminal took the focus (no one can tell more of who made it on
    // Wayland), read back as the compositor serves it (within 100 readings).
    std::vector<std::unique_ptr<RunningProcess>> selections;
    const auto select = [&](const std::string& text) {
        selections.push_back(session->run("wl-copy", {"--foreground", "--primary", text}));
        for (int tries = 0; tries < 100; ++tries) {
            auto paste = session->run("wl-paste", {"--primary", "--no-newline"});
            if (paste && paste->waitForExit() && paste->standardOutput() == text) return true;
        }
        return false;
    };
    const std::string shown = "The compositor placed the panel selectionBar (";
    const std::string hidden = "The panel selectionBar left the screen";
    const auto folder = fs::absolute("screenshots");
    fs::create_directories(folder);
    // What changed on the output since `before`, pictured until `done` holds for it (30 seconds).
    const auto watch = [&](const QImage& before, const std::string& name, const std::function<bool(QRect)>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        QRect box = changed(before, picture(*session, folder / name));
        while (!done(box) && std::chrono::steady_clock::now() < deadline)
            box = changed(before, picture(*session, folder / name));
        RecordProperty("screenshot", (folder / name).string());
        return box;
    };
    const auto drawn = [](QRect box) { return !box.isEmpty(); };
    // The bar, drawn on the output; an empty rectangle when it never came.
    const auto showBar = [&](const std::string& name) {
        const QImage before = settledPicture(*session, folder / ("before-" + name));
        EXPECT_FALSE(before.isNull());
        if (session->runToEnd("wtype", {"-M", "ctrl", "-M", "alt", "-k", "Escape", "-m", "alt", "-m", "ctrl"}) != 0 ||
            !process->waitForNextError(shown))
            return std::pair(before, QRect());
        return std::pair(before, watch(before, name, drawn));
    };
    // The launch toast has come and gone, so the bar is all that changes on the output.
    ASSERT_TRUE(process->waitForError("The panel pellory-toast left the screen")) << process->standardError();

    ASSERT_TRUE(focus("first"));
    ASSERT_TRUE(select("highlighted words"));
    ASSERT_FALSE(showBar("sway-selection-bar.png").second.isEmpty()) << process->standardError();
    ASSERT_TRUE(focus("other"));
    ASSERT_TRUE(process->waitForNextError(hidden)) << "the bar stayed when another window took the focus\n"
                                                   << process->standardError();

    ASSERT_TRUE(focus("first"));
    ASSERT_TRUE(select("other words"));
    const auto [before, bar] = showBar("sway-selection-bar-again.png");
    ASSERT_FALSE(bar.isEmpty()) << process->standardError();
    EXPECT_EQ(session->runToEnd("wtype", {"-k", "Escape"}), 0);
    ASSERT_TRUE(process->waitForNextError(hidden)) << "the bar stayed after Escape\n" << process->standardError();
    // The output is as it was before the bar.
    EXPECT_TRUE(watch(before, "sway-selection-bar-gone.png", [](QRect box) { return box.isEmpty(); }).isEmpty());
    // The terminal had the Escape once the bar let it go, and the focus never left it.
    ASSERT_TRUE(heardFrom(session->runtimeFolder() / "first-ready")) << "the terminal got no key";
    EXPECT_EQ(platform::testing::readFixtureFile(typed), "\x1b");
    const auto views = session->views();
    EXPECT_TRUE(std::ranges::any_of(views, [](const nlohmann::json& view) {
        return field(view, "app_id") == "first" && view.value("focused", false);
    })) << session->tree()->dump(1);
    expectRunsOnWaylandAndQuits(*process);
    // The program's own account of each dismissal.
    const auto log = platform::testing::readFixtureFile(home_.path() / "data" / "com.veskor.pellory" / "pellory.log");
    EXPECT_NE(log.find("took the focus"), std::string::npos) << log;
    EXPECT_NE(log.find("panels hidden: Escape pressed"), std::string::npos) << log;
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
    QImage last = picture(session, name);
    for (int tries = 0; tries < 40 && !last.isNull(); ++tries) {
        QImage again = picture(session, name);
        if (again == last && again != unlike) break;
        last = again;
    }
    return last;
}

// Up on KWin's Wayland with the windows of a first launch drawn (the picture is kept to be looked at).
TEST_F(KWinProgram, RunsOnTheWaylandPlatform) {
    std::string why;
    auto session = KWinSession::start(&why, KWinSession::Options{.pictures = true});
    if (!session) GTEST_SKIP() << why;
    auto environment = session->environment();
    environment["XDG_SESSION_TYPE"] = "wayland";
    environment["XDG_CURRENT_DESKTOP"] = "KDE";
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
    auto environment = session->environment();
    environment["XDG_SESSION_TYPE"] = "wayland";
    environment["XDG_CURRENT_DESKTOP"] = "KDE";
    environment["PELLORY_LOG_LEVEL"] = "debug";
    auto process = launch(environment);
    ASSERT_TRUE(process->waitForError("The compositor placed the panel pellory-toast (")) << process->standardError();
    EXPECT_NE(process->standardError().find("on its overlay layer"), std::string::npos) << process->standardError();
    RecordProperty("screenshot", (fs::absolute("screenshots") / "kwin-toast.png").string());
    EXPECT_FALSE(picture(*session, "kwin-toast.png").isNull());
    expectRunsOnWaylandAndQuits(*process);
}

// The extension's answer to a call, as gdbus prints it; nothing when the call failed. The test
// runs as root, whom the extension lets in.
std::optional<std::string> callExtension(GnomeShellSession& session, const std::string& method,
                                         const std::vector<std::string>& arguments = {}) {
    std::vector<std::string> command{"call",
                                     "--address",
                                     session.busAddress(),
                                     "--dest",
                                     "com.veskor.pellory.GnomeShell",
                                     "--object-path",
                                     "/com/veskor/pellory/GnomeShell",
                                     "--method",
                                     "com.veskor.pellory.GnomeShell." + method};
    command.insert(command.end(), arguments.begin(), arguments.end());
    RunningProcess gdbus("/usr/bin/gdbus", command, session.environment());
    const auto exit = gdbus.waitForExit();
    if (!exit || exit->status != 0) return std::nullopt;
    return gdbus.standardOutput();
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

// GNOME Shell has no layer shell: Pellory's extension places the launch toast, which must leave the
// keyboard to the terminal that has it, so the text typed while it shows lands there, and stand at
// the top right, 8 pixels inside the work area (below the top bar), as the extension reports it.
TEST_F(GnomeShellProgram, TheToastLeavesTheKeyboardToTheTerminalAndStandsAtTheTopRight) {
    for (const char* tool : {"/usr/bin/foot", "/usr/bin/gdbus"})
        if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed, so the toast cannot be watched.";
    const auto extension = fs::temp_directory_path() / ("pellory-program-extension-" + std::to_string(::getpid()));
    fs::remove_all(extension);
    fs::copy(PELLORY_GNOME_EXTENSION_FOLDER, extension, fs::copy_options::recursive);
    std::ofstream(extension / "program", std::ios::trunc) << PELLORY_PROGRAM << "\n";
    std::string why;
    auto session = GnomeShellSession::start(&why, {{"pellory@veskor.com", extension}});
    fs::remove_all(extension);
    if (!session) GTEST_SKIP() << why;
    ASSERT_TRUE(session->waitForName("com.veskor.pellory.GnomeShell")) << "the extension did not come up";
    auto environment = session->environment();
    environment["XDG_SESSION_TYPE"] = "wayland";
    environment["XDG_CURRENT_DESKTOP"] = "GNOME";
    environment["PELLORY_LOG_LEVEL"] = "debug";
    const auto typed = session->runtimeFolder() / "typed";
    const std::string expected = "duringafter\n";
    auto foot =
        session->run("foot", {"sh", "-c", "head -c " + std::to_string(expected.size()) + " > \"$0\"", typed.string()});
    ASSERT_TRUE(foot && foot->started());
    const auto frontTerminal = [&] {
        return session->waitUntil([&] {
            if (focusedProcess(*session) == foot->pid()) return true;
            callExtension(*session, "ActivateApplication", {std::to_string(foot->pid())});
            return false;
        });
    };
    ASSERT_TRUE(frontTerminal()) << "the terminal never took the focus";
    // The settings and the welcome of a first launch take the focus, as new windows do: the
    // terminal gets it back before the toast comes (two seconds after the start).
    auto process = launch(environment);
    ASSERT_TRUE(process->waitForError(waylandStartedLine)) << process->standardError();
    ASSERT_TRUE(session->waitUntil([&] { return windowsOf(*session, process->pid()) >= 2; }))
        << process->standardError();
    ASSERT_TRUE(frontTerminal()) << "the terminal never took the focus back";
    const std::string placed = "GNOME Shell placed the panel pellory-toast at ";
    // What the program wrote so far, read now.
    ASSERT_FALSE(process->waitForError(placed, std::chrono::milliseconds(1)))
        << "the toast came before the terminal had the focus, so the test cannot tell whether the toast took it";

    ASSERT_TRUE(process->waitForError(placed)) << process->standardError();
    EXPECT_EQ(focusedProcess(*session), foot->pid()) << "the toast took the focus";
    // d u r i n g, as the kernel numbers the keys.
    for (std::uint32_t key : {32, 22, 19, 23, 49, 34}) ASSERT_TRUE(session->pressKeys({key}));
    EXPECT_EQ(focusedProcess(*session), foot->pid());

    const auto& log = process->standardError();
    std::smatch frame;
    ASSERT_TRUE(std::regex_search(log, frame, std::regex(placed + R"((-?\d+),(-?\d+) \((\d+)x(\d+)\))"))) << log;
    const auto monitors = callExtension(*session, "Monitors");
    std::smatch area;
    ASSERT_TRUE(monitors &&
                std::regex_search(*monitors, area,
                                  std::regex(R"re(\(\(\d+, \d+, \d+, \d+\), \((\d+), (\d+), (\d+), (\d+)\)\))re")))
        << monitors.value_or("");
    const int x = std::stoi(frame[1]), y = std::stoi(frame[2]), width = std::stoi(frame[3]);
    const int areaX = std::stoi(area[1]), areaY = std::stoi(area[2]), areaWidth = std::stoi(area[3]);
    EXPECT_GT(areaY, 0) << "the work area leaves out the top bar";
    EXPECT_EQ(x + width, areaX + areaWidth - 8) << frame[0];
    EXPECT_EQ(y, areaY + 8) << frame[0];
    EXPECT_LT(width, areaWidth / 2) << frame[0];

    // a f t e r, then Return.
    for (std::uint32_t key : {30, 33, 20, 18, 19, 28}) ASSERT_TRUE(session->pressKeys({key}));
    ASSERT_TRUE(foot->waitForExit(std::chrono::seconds(30))) << "the terminal did not get its line";
    std::ifstream file(typed, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, expected);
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

// The tests' own shell extension (PlatformKitLinux/tests/gnome-shell-mode): what the top bar's item
// of Pellory's extension shows, and a pointer of the shell's own.
constexpr const char* shellModeName = "com.veskor.pellory.TestShellMode";
constexpr const char* shellModePath = "/com/veskor/pellory/TestShellMode";

nlohmann::json topBarItem(GnomeShellSession& session) {
    const auto reply = sendOnBus(session, {std::string("--dest=") + shellModeName, shellModePath,
                                           std::string(shellModeName) + ".StatusItem", "string:pellory@veskor.com"});
    if (!reply) return {};
    const auto start = reply->find("string \"");
    const auto end = reply->rfind('"');
    if (start == std::string::npos || end <= start + 8) return {};
    return nlohmann::json::parse(reply->substr(start + 8, end - start - 8), nullptr, false);
}

// The shell's picture of the screen, kept as screenshots/`name`; a null image when it took none.
QImage picture(GnomeShellSession& session, const std::string& name) {
    // Written where the shell's user may write, then kept beside the build.
    const auto written = session.runtimeFolder() / name;
    const auto reply = sendOnBus(session, {std::string("--dest=") + shellModeName, shellModePath,
                                           std::string(shellModeName) + ".Screenshot", "string:" + written.string()});
    EXPECT_TRUE(reply) << "the shell took no picture";
    if (!reply) return {};
    const auto file = fs::absolute("screenshots") / name;
    fs::create_directories(file.parent_path());
    std::error_code failed;
    fs::copy_file(written, file, fs::copy_options::overwrite_existing, failed);
    EXPECT_FALSE(failed) << failed.message();
    return QImage(QString::fromStdString(file.string())).convertToFormat(QImage::Format_RGB32);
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

// GNOME Shell shows no tray: Pellory's extension shows the program's item in the top bar, with the
// menu's items, and the program does not fall back to opening its settings; the switch clicked
// there with the shell's pointer runs in the program, which sends it back unticked. Once the
// program quits, the item goes.
TEST_F(GnomeShellProgram, TheTopBarShowsTheItemAndItsMenuRunsInTheProgram) {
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
    EXPECT_EQ(topBarItem(*session), nlohmann::json::object()) << "an item shows before the program runs";
    auto environment = session->environment();
    environment["XDG_SESSION_TYPE"] = "wayland";
    environment["XDG_CURRENT_DESKTOP"] = "GNOME";
    auto process = launch(environment);
    ASSERT_TRUE(process->waitForError(waylandStartedLine)) << process->standardError();
    EXPECT_EQ(process->standardError().find("shows no tray icons"), std::string::npos) << process->standardError();

    nlohmann::json item;
    const auto has = [&](const std::string& label) {
        for (const auto& entry : item.value("entries", nlohmann::json::array()))
            if (entry.value("label", "") == label) return true;
        return false;
    };
    ASSERT_TRUE(session->waitUntil([&] {
        item = topBarItem(*session);
        return has("Quit Pellory");
    })) << item.dump(1)
        << process->standardError();
    EXPECT_TRUE(item.value("inBar", false)) << item.dump(1);
    for (const char* label : {"Settings…", "Shortcuts & Gestures Enabled"}) EXPECT_TRUE(has(label)) << label;

    // The switch, the menu's first entry, once the menu has slid open.
    constexpr const char* master = "Shortcuts & Gestures Enabled";
    nlohmann::json entry;
    const auto find = [&](const std::string& label) {
        for (const auto& each : item.value("entries", nlohmann::json::array()))
            if (each.value("label", "") == label) return each;
        return nlohmann::json();
    };
    const auto openAndLaidOut = [&] {
        item = topBarItem(*session);
        entry = find(master);
        return item.value("open", false) && !entry.is_null() && entry["box"][2].get<int>() > 0;
    };
    // The top bar slides in as the shell starts and lays the item out on a later frame: the icon
    // is clicked where it stands once two readings agree, and again while the menu stays shut.
    bool opened = false;
    for (int attempt = 0; attempt < 5 && !opened; ++attempt) {
        nlohmann::json box;
        ASSERT_TRUE(session->waitUntil([&] {
            const auto read = topBarItem(*session);
            const bool settled = read.contains("box") && read["box"] == box && box[2].get<int>() > 0;
            box = read.value("box", nlohmann::json());
            return settled;
        })) << box.dump();
        if (!topBarItem(*session).value("open", false)) {
            ASSERT_TRUE(clickAt(*session, box));
        }
        opened = session->waitUntil(openAndLaidOut, std::chrono::seconds(6));
    }
    ASSERT_TRUE(opened) << item.dump(1);
    EXPECT_TRUE(entry.value("checked", false)) << entry.dump();
    // The menu slides open: the switch is clicked once two readings of its place agree.
    nlohmann::json place;
    ASSERT_TRUE(session->waitUntil([&] {
        const bool settled = openAndLaidOut() && entry["box"] == place;
        if (!entry.is_null()) place = entry["box"];
        return settled;
    })) << item.dump(1);
    EXPECT_FALSE(picture(*session, "gnome-top-bar-menu.png").isNull());
    RecordProperty("screenshot", (fs::absolute("screenshots") / "gnome-top-bar-menu.png").string());
    ASSERT_TRUE(clickAt(*session, place));
    // The program ran it: its engines are off, so it sends the switch unticked and the label dimmed.
    EXPECT_TRUE(session->waitUntil([&] {
        item = topBarItem(*session);
        entry = find(master);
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

}  // namespace
}  // namespace pellory
