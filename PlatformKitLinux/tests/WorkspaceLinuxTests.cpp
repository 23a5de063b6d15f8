#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/testing/CapturingLogSink.h"
#include "PlatformKit/testing/OffMainThread.h"
#include "PlatformKit/testing/TemporaryHome.h"
#include "PlatformKitLinux/gnome/GnomeWorkspace.h"
#include "PlatformKitLinux/kde/PlasmaBackends.h"
#include "PlatformKitLinux/sway/SwayModel.h"
#include "PlatformKitLinux/sway/SwayWorkspace.h"
#include "PlatformKitLinux/workspace/LinuxWorkspace.h"
#include "PlatformKitLinux/x11/X11Workspace.h"

using namespace pellory::platform;
using pellory::platform::testing::CapturedLog;
using pellory::platform::testing::TemporaryHome;
using pellory::platform::testing::writeFixtureFile;
namespace fs = std::filesystem;

namespace {

std::string environ(std::initializer_list<std::string> variables) {
    std::string text;
    for (const auto& variable : variables) text += variable + '\0';
    return text;
}

class LinuxWorkspaceTest : public ::testing::Test {
protected:
    LinuxWorkspace make() {
        return LinuxWorkspace(
            root() / "proc",
            [this](const std::string& name) -> std::optional<std::string> {
                auto found = variables.find(name);
                if (found == variables.end()) return std::nullopt;
                return found->second;
            },
            [this](const ProcessRequest& request) -> std::expected<ProcessResult, ProcessError> {
                requests.push_back(request);
                if (answers.empty()) return ProcessResult{};
                auto answer = answers.front();
                answers.erase(answers.begin());
                return answer;
            },
            [](std::function<void()> task) { task(); });
    }

    const fs::path& root() const { return home.path(); }

    void writeEntry(const fs::path& folder, const std::string& id, const std::string& body) {
        writeFixtureFile(folder / "applications" / (id + ".desktop"), body);
    }

    // A process folder as /proc has it: the executable link, the command name and the parent.
    void writeProcess(int pid, const fs::path& executable, const std::string& commandName, int parent = 1,
                      const std::string& environment = {}) {
        const fs::path folder = root() / "proc" / std::to_string(pid);
        fs::create_directories(folder);
        if (!executable.empty()) fs::create_symlink(executable, folder / "exe");
        writeFixtureFile(folder / "comm", commandName + "\n");
        writeFixtureFile(folder / "stat", std::to_string(pid) + " (" + commandName + ") S " + std::to_string(parent) +
                                              " 1 1 0 -1 4194304\n");
        writeFixtureFile(folder / "environ", environment);
    }

    // What the process was started with, as /proc/<pid>/cmdline has it.
    void writeArguments(int pid, std::initializer_list<std::string> words) {
        std::string text;
        for (const auto& word : words) text += word + '\0';
        writeFixtureFile(root() / "proc" / std::to_string(pid) / "cmdline", text);
    }

    // A program in the fixture's PATH, and one reached through a symbolic link to elsewhere.
    void writePrograms() {
        writeFixtureFile(root() / "bin/editor", "");
        writeFixtureFile(root() / "opt/term/term-real", "");
        fs::create_symlink(root() / "opt/term/term-real", root() / "bin/term");
        variables["PATH"] = "relative:" + (root() / "bin").string();
    }

    TemporaryHome home;
    std::map<std::string, std::string> variables{
        {"XDG_DATA_HOME", (root() / "data-home").string()},
        {"XDG_DATA_DIRS", (root() / "local-share").string() + ":relative/ignored:" + (root() / "share").string()},
    };
    std::vector<ProcessRequest> requests;
    std::vector<std::expected<ProcessResult, ProcessError>> answers;
};

TEST_F(LinuxWorkspaceTest, DesktopEntriesAreFoundInSearchOrderAndNeverOutsideTheirFolders) {
    writeEntry(root() / "share", "org.example.Editor", "[Desktop Entry]\nName=System Editor\n");
    writeEntry(root() / "data-home", "org.example.Editor", "[Desktop Entry]\nName=My Editor\n");
    writeEntry(root() / "local-share", "org.example.Gone", "[Desktop Entry]\nHidden=true\n");
    writeEntry(root() / "share", "org.example.Gone", "[Desktop Entry]\nName=Gone\n");
    writeFixtureFile(root() / "secret.desktop", "[Desktop Entry]\n");
    auto workspace = make();

    EXPECT_EQ(workspace.desktopEntry("org.example.Editor"),
              root() / "data-home/applications/org.example.Editor.desktop");
    EXPECT_EQ(workspace.urlForApplication("org.example.Editor"),
              URL::fileURL((root() / "data-home/applications/org.example.Editor.desktop").string()));
    EXPECT_FALSE(workspace.desktopEntry("org.example.Gone")) << "a hidden entry hides the application";
    for (const std::string id : {"", "../../secret", "a/b", "-x", ".hidden", "name with space"})
        EXPECT_FALSE(LinuxWorkspace::isValidBundleIdentifier(id)) << id;
    EXPECT_FALSE(workspace.urlForApplication("../../secret"));

    variables.erase("XDG_DATA_HOME");
    variables["HOME"] = (root() / "home").string();
    writeEntry(root() / "home/.local/share", "org.example.Editor", "[Desktop Entry]\nName=Home Editor\n");
    EXPECT_EQ(make().desktopEntry("org.example.Editor"),
              root() / "home/.local/share/applications/org.example.Editor.desktop");
}

TEST_F(LinuxWorkspaceTest, InstalledApplicationsAreTheShownEntriesByNameInTheUsersLanguage) {
    writeEntry(root() / "share", "org.example.Editor",
               "[Desktop Entry]\nName=Editor\nName[de]=Bearbeiter\nIcon=accessories-text-editor\n");
    writeEntry(root() / "share", "org.example.Atlas", "[Desktop Entry]\nName=Atlas\nIcon=/opt/atlas/atlas.png\n");
    writeEntry(root() / "share", "org.example.Helper", "[Desktop Entry]\nName=Helper\nNoDisplay=true\n");
    writeEntry(root() / "share", "org.example.Link", "[Desktop Entry]\nType=Link\nName=Link\n");
    writeEntry(root() / "local-share", "org.example.Gone", "[Desktop Entry]\nHidden=true\n");
    writeEntry(root() / "share", "org.example.Gone", "[Desktop Entry]\nName=Gone\n");
    variables["LANG"] = "de_DE.UTF-8";
    auto workspace = make();

    EXPECT_EQ(workspace.installedApplications(),
              (std::vector<InstalledApplication>{{"org.example.Atlas", "Atlas", "/opt/atlas/atlas.png"},
                                                 {"org.example.Editor", "Bearbeiter", "accessories-text-editor"}}));
    // One kept out of the menus still has its name; a hidden one is not installed.
    EXPECT_EQ(workspace.installedApplication("org.example.Helper"),
              (InstalledApplication{"org.example.Helper", "Helper", ""}));
    EXPECT_EQ(workspace.installedApplication("org.example.Gone"), std::nullopt);
    EXPECT_EQ(workspace.installedApplication("../../secret"), std::nullopt);
}

TEST_F(LinuxWorkspaceTest, LaunchStartsTheEntryWithGioAndReportsFailures) {
    writeEntry(root() / "share", "org.example.Editor", "[Desktop Entry]\nName=Editor\nExec=editor %U\n");
    auto workspace = make();
    std::vector<std::expected<RunningApplication, WorkspaceError>> outcomes;
    auto record = [&](std::expected<RunningApplication, WorkspaceError> outcome) {
        outcomes.push_back(std::move(outcome));
    };

    workspace.launchApplication("org.example.Editor", true, record);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].executable, "gio");
    EXPECT_EQ(
        requests[0].arguments,
        (std::vector<std::string>{"launch", (root() / "share/applications/org.example.Editor.desktop").string()}));
    ASSERT_TRUE(outcomes.at(0));
    EXPECT_EQ(outcomes[0]->bundleIdentifier, "org.example.Editor");
    EXPECT_EQ(outcomes[0]->localizedName, "Editor");

    answers.push_back(ProcessResult{.exitStatus = 1, .standardError = "gio: no such program\n"});
    workspace.launchApplication("org.example.Editor", true, record);
    EXPECT_EQ(outcomes.at(1).error(), (WorkspaceError{WorkspaceError::Kind::launchFailed, "gio: no such program"}));

    workspace.launchApplication("../org.example.Editor", true, record);
    EXPECT_EQ(outcomes.at(2).error().kind, WorkspaceError::Kind::notInstalled);
    EXPECT_EQ(requests.size(), 2u) << "nothing runs for an identifier with no entry";
}

// What xdg-mime answers, as it answers on desktops with and without a handler for the scheme.
TEST_F(LinuxWorkspaceTest, TheApplicationToOpenAURLIsTheSchemesDefaultHandlerWhenItIsInstalled) {
    writeEntry(root() / "share", "org.example.Dictionary", "[Desktop Entry]\nName=Dictionary\n");
    writeEntry(root() / "local-share", "org.example.Hidden", "[Desktop Entry]\nHidden=true\n");
    struct Case {
        const char* name;
        std::expected<ProcessResult, ProcessError> answer;
        std::optional<std::string> application;
    };
    const Case cases[] = {
        {"an installed handler", ProcessResult{.standardOutput = "org.example.Dictionary.desktop\n"},
         "org.example.Dictionary"},
        {"no handler", ProcessResult{.standardOutput = ""}, std::nullopt},
        {"a handler since removed", ProcessResult{.standardOutput = "org.example.Removed.desktop\n"}, std::nullopt},
        {"a hidden handler", ProcessResult{.standardOutput = "org.example.Hidden.desktop\n"}, std::nullopt},
        {"not an entry's name", ProcessResult{.standardOutput = "../../secret\n"}, std::nullopt},
        {"xdg-mime failed", ProcessResult{.exitStatus = 4, .standardError = "xdg-mime: no method\n"}, std::nullopt},
        {"xdg-utils missing",
         std::unexpected(ProcessError{ProcessError::Kind::notFound, "No such file or directory", "xdg-mime"}),
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        requests.clear();
        answers = {c.answer};
        EXPECT_EQ(make().applicationToOpen(*URL::parse("dict://word")), c.application);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].executable, "xdg-mime");
        EXPECT_EQ(requests[0].arguments, (std::vector<std::string>{"query", "default", "x-scheme-handler/dict"}));
    }
}

// The opener's complaint may repeat the URL, so it is public only for a URL with nothing private.
TEST_F(LinuxWorkspaceTest, OpeningHandsTheURLToXdgOpenAsOneArgumentAndLogsNoMoreThanItsScheme) {
    CapturedLog log;
    auto workspace = make();
    auto url = *URL::parse("https://user:secret@example.com/a%20b?q=1");
    answers.push_back(ProcessResult{.exitStatus = 4});
    EXPECT_TRUE(workspace.open(url));
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].executable, "xdg-open");
    EXPECT_EQ(requests[0].arguments, std::vector<std::string>{url.absoluteString()});
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_EQ(log.records()[0].message, "xdg-open could not open a https URL: <private>");

    log.clear();
    requests.clear();
    answers.push_back(ProcessResult{.exitStatus = 4, .standardError = "no method available\n"});
    EXPECT_TRUE(workspace.open(*URL::parse("https://example.com/a")));
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_EQ(log.records()[0].message, "xdg-open could not open a https URL: no method available");

    // A file that is not there fails at once, so a caller can fall back to another place.
    requests.clear();
    fs::create_directories(root() / "My Folder");
    EXPECT_FALSE(workspace.open(URL::fileURL((root() / "Gone").string())));
    EXPECT_TRUE(requests.empty());
    EXPECT_TRUE(workspace.open(URL::fileURL((root() / "My Folder").string() + "/")));
    EXPECT_EQ(requests.size(), 1u);
}

TEST_F(LinuxWorkspaceTest, RevealAsksTheFileManagerAndFallsBackToTheFolder) {
    auto workspace = make();
    EXPECT_FALSE(workspace.activateFileViewerSelecting({}));
    EXPECT_TRUE(workspace.activateFileViewerSelecting({"/home/me/My Files/a,b.txt"}));
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].executable, "busctl");
    EXPECT_EQ(requests[0].arguments,
              (std::vector<std::string>{"--user", "call", "org.freedesktop.FileManager1",
                                        "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowItems",
                                        "ass", "1", "file:///home/me/My%20Files/a,b.txt", ""}));

    requests.clear();
    answers.push_back(ProcessResult{.exitStatus = 1});
    EXPECT_TRUE(workspace.activateFileViewerSelecting({"/home/me/Downloads"}));
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].executable, "xdg-open");
    EXPECT_EQ(requests[1].arguments, std::vector<std::string>{"file:///home/me"});
}

// An opener that fails after the call returned is told on the main thread, in words of our own.
TEST_F(LinuxWorkspaceTest, AnOpenerThatFailsLaterIsToldWithItsReason) {
    ManualMainLoop loop;
    auto workspace = make();
    std::vector<std::pair<std::string, std::string>> told;
    workspace.setOpenFailureHandler(
        [&](const std::string& title, const std::string& reason) { told.emplace_back(title, reason); });
    const std::expected<ProcessResult, ProcessError> missing =
        std::unexpected(ProcessError{ProcessError::Kind::notFound, "", "xdg-open"});
    const struct {
        const char* name;
        std::function<bool()> call;
        std::vector<std::expected<ProcessResult, ProcessError>> answers;
        std::string title, reason;
    } cases[] = {
        {"a link, no opener",
         [&] { return workspace.open(*URL::parse("https://example.com/secret")); },
         {missing},
         "Nothing could open the link",
         "xdg-open, which hands things to your usual programs, is not installed (it comes with xdg-utils)."},
        {"a link, no program for it",
         [&] { return workspace.open(*URL::parse("dict://word")); },
         {ProcessResult{.exitStatus = 3, .standardError = "no handler for dict://word"}},
         "Nothing could open the link",
         "No program on this computer is set up to open it."},
        {"a reveal",
         [&] { return workspace.activateFileViewerSelecting({"/tmp/log.txt"}); },
         {ProcessResult{.exitStatus = 1}, ProcessResult{.exitStatus = 4}},
         "\u201Clog.txt\u201D is in /tmp; no file manager could show it",
         "The program set up to open it reported a failure."},
        {"a folder",
         [&] { return workspace.showFolder(root()); },
         {ProcessResult{.exitStatus = 1}, missing},
         "No file manager could show the folder",
         "xdg-open, which hands things to your usual programs, is not installed (it comes with xdg-utils)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        told.clear();
        answers = c.answers;
        EXPECT_TRUE(c.call());
        EXPECT_TRUE(told.empty()) << "told on the main thread, not from the opener's";
        loop.runUntilIdle();
        EXPECT_EQ(told, (std::vector<std::pair<std::string, std::string>>{{c.title, c.reason}}));
    }
    // A success tells nothing.
    told.clear();
    EXPECT_TRUE(workspace.open(*URL::parse("https://example.com/")));
    loop.runUntilIdle();
    EXPECT_TRUE(told.empty());
}

// On X11 the program sets its handler on the X11 workspace, whose openers are the Linux one's.
TEST_F(LinuxWorkspaceTest, TheX11WorkspacePassesTheHandlerToTheWorkspaceThatOpens) {
    ManualMainLoop loop;
    x11::X11Workspace workspace(std::make_shared<LinuxWorkspace>(make()), nullptr);
    std::vector<std::string> told;
    workspace.setOpenFailureHandler([&](const std::string& title, const std::string&) { told.push_back(title); });
    answers = {ProcessResult{.exitStatus = 1}, ProcessResult{.exitStatus = 4}};
    EXPECT_TRUE(workspace.activateFileViewerSelecting({"/tmp/log.txt"}));
    loop.runUntilIdle();
    EXPECT_EQ(told, std::vector<std::string>{"\u201Clog.txt\u201D is in /tmp; no file manager could show it"});
}

TEST_F(LinuxWorkspaceTest, AFolderOpensInTheFileManagerAndNothingElseIsOpened) {
    auto workspace = make();
    fs::create_directories(root() / "My Folder");
    writeFixtureFile(root() / "run.desktop", "[Desktop Entry]\nExec=false\n");
    const std::string folderURI = URL::fileURL((root() / "My Folder").string()).absoluteString() + "/";

    // Only a folder is shown: a file or nothing at the path asks no one.
    EXPECT_FALSE(workspace.showFolder({}));
    EXPECT_FALSE(workspace.showFolder(root() / "run.desktop"));
    EXPECT_FALSE(workspace.showFolder(root() / "Gone"));
    EXPECT_TRUE(requests.empty());

    EXPECT_TRUE(workspace.showFolder(root() / "My Folder"));
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].executable, "busctl");
    EXPECT_EQ(
        requests[0].arguments,
        (std::vector<std::string>{"--user", "call", "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                  "org.freedesktop.FileManager1", "ShowFolders", "ass", "1", folderURI, ""}));

    // No file manager on the bus: the folder itself goes to the opener, whose handler for a
    // folder is the file manager.
    requests.clear();
    answers.push_back(ProcessResult{.exitStatus = 1});
    EXPECT_TRUE(workspace.showFolder(root() / "My Folder"));
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].executable, "xdg-open");
    EXPECT_EQ(requests[1].arguments, std::vector<std::string>{folderURI});
}

TEST_F(LinuxWorkspaceTest, RunningApplicationsAreTheProcessesLaunchedFromAnEntry) {
    writeEntry(root() / "share", "org.example.Editor", "[Desktop Entry]\nName=Editor\n");
    const std::string entry = (root() / "share/applications/org.example.Editor.desktop").string();
    writeFixtureFile(root() / "proc/300/environ", environ({"HOME=/home/me", "GIO_LAUNCHED_DESKTOP_FILE=" + entry,
                                                           "GIO_LAUNCHED_DESKTOP_FILE_PID=300"}));
    // A child of the editor inherits the variables but is not the application.
    writeFixtureFile(root() / "proc/301/environ",
                     environ({"GIO_LAUNCHED_DESKTOP_FILE=" + entry, "GIO_LAUNCHED_DESKTOP_FILE_PID=300"}));
    writeFixtureFile(
        root() / "proc/120/environ",
        environ({"GIO_LAUNCHED_DESKTOP_FILE=/nowhere/org.example.Term.desktop", "GIO_LAUNCHED_DESKTOP_FILE_PID=120"}));
    writeFixtureFile(root() / "proc/120/comm", "term\n");
    writeFixtureFile(root() / "proc/200/environ", environ({"HOME=/home/me"}));
    writeFixtureFile(root() / "proc/self/environ", environ({"GIO_LAUNCHED_DESKTOP_FILE_PID=self"}));
    fs::create_directories(root() / "proc/400");  // environ unreadable
    auto workspace = make();

    auto running = pellory::platform::testing::offMainThread([&] { return workspace.runningApplications(); });
    ASSERT_EQ(running.size(), 2u);
    EXPECT_EQ(running[0], (RunningApplication{120, "org.example.Term", "term", false}));
    EXPECT_EQ(running[1], (RunningApplication{300, "org.example.Editor", "Editor", false}));
    EXPECT_EQ(pellory::platform::testing::offMainThread([&] {
                  return workspace.runningApplications("org.example.Editor");
              }).size(),
              1u);
    EXPECT_TRUE(workspace.isRunning(400));
    EXPECT_FALSE(workspace.isRunning(999));
    EXPECT_FALSE(workspace.isRunning(0));
}

TEST_F(LinuxWorkspaceTest, AProcessIsNamedAfterItsLaunchEntryItsWindowClassOrItsExecutable) {
    writePrograms();
    const fs::path share = root() / "share";
    writeEntry(share, "org.example.Editor",
               "[Desktop Entry]\nType=Application\nName=Editor\nName[de]=Bearbeiter\nExec=editor %U\n"
               "StartupWMClass=EditorWindow\n");
    writeEntry(share, "org.example.Term", "[Desktop Entry]\nName=Terminal\nExec=term -e\n");
    writeEntry(share, "org.example.A-TermSettings",
               "[Desktop Entry]\nName=Settings\nNoDisplay=true\nExec=term --prefs\n");
    writeEntry(share, "org.example.Other", "[Desktop Entry]\nName=Other\nExec=env LANG=C FOO=1 other-app --x\n");
    writeEntry(share, "org.example.Viewer", "[Desktop Entry]\nName=Viewer\nExec=\"/nowhere/My Tools/viewer\" %f\n");
    writeEntry(root() / "local-share", "org.example.Gone", "[Desktop Entry]\nHidden=true\n");
    writeEntry(share, "org.example.Gone", "[Desktop Entry]\nName=Gone\nStartupWMClass=GoneWindow\nExec=gone\n");
    writeEntry(share, "org.example.Link", "[Desktop Entry]\nType=Link\nName=Link\nStartupWMClass=LinkWindow\n");
    writeEntry(root() / "elsewhere", "org.example.Own", "[Desktop Entry]\nName=Own Launcher\n");
    const std::string ownEntry = (root() / "elsewhere/applications/org.example.Own.desktop").string();

    writeProcess(10, root() / "bin/editor", "editor");
    writeProcess(11, root() / "opt/term/term-real", "term-real");
    writeProcess(12, "/usr/lib/viewer", "viewer");
    writeProcess(13, "/usr/bin/unknown", "unknown-cmd");
    writeProcess(14, "/usr/bin/other-app (deleted)", "other-app");
    writeProcess(15, root() / "bin/editor", "editor", 1,
                 environ({"GIO_LAUNCHED_DESKTOP_FILE=" + ownEntry, "GIO_LAUNCHED_DESKTOP_FILE_PID=15"}));
    writeProcess(16, "/usr/bin/gone", "gone");
    writeProcess(17, "", "kworker");

    struct Case {
        const char* name;
        int pid;
        std::optional<WindowClass> windowClass;
        std::optional<std::string> identifier;
        std::optional<std::string> localizedName;
        std::optional<fs::path> executable;
    };
    const std::vector<Case> cases = {
        {"executable found through PATH", 10, {}, "org.example.Editor", "Editor", root() / "bin/editor"},
        {"through a symbolic link, shown entries first",
         11,
         {},
         "org.example.Term",
         "Terminal",
         root() / "opt/term/term-real"},
        {"only the file name matches", 12, {}, "org.example.Viewer", "Viewer", "/usr/lib/viewer"},
        {"no entry runs it", 13, {}, std::nullopt, "unknown-cmd", "/usr/bin/unknown"},
        {"replaced executable, after env", 14, {}, "org.example.Other", "Other", "/usr/bin/other-app"},
        {"window class", 13, WindowClass{"editor", "EditorWindow"}, "org.example.Editor", "Editor", "/usr/bin/unknown"},
        {"window instance", 13, WindowClass{"EditorWindow", "Nothing"}, "org.example.Editor", "Editor",
         "/usr/bin/unknown"},
        {"the launch entry wins", 15, WindowClass{"x", "EditorWindow"}, "org.example.Own", "Own Launcher",
         root() / "bin/editor"},
        {"a hidden entry is no application", 16, WindowClass{"gone", "GoneWindow"}, std::nullopt, "gone",
         "/usr/bin/gone"},
        {"a link is no application", 13, WindowClass{"link", "LinkWindow"}, std::nullopt, "unknown-cmd",
         "/usr/bin/unknown"},
        {"no executable", 17, {}, std::nullopt, "kworker", std::nullopt},
    };
    auto workspace = make();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto app = workspace.application(c.pid, c.windowClass);
        ASSERT_TRUE(app);
        EXPECT_EQ(app->processIdentifier, c.pid);
        EXPECT_EQ(app->bundleIdentifier, c.identifier);
        EXPECT_EQ(app->localizedName, c.localizedName);
        EXPECT_EQ(app->executablePath, c.executable);
        EXPECT_FALSE(app->isActive);
    }
    EXPECT_FALSE(workspace.application(999));
    EXPECT_FALSE(workspace.application(0));

    variables["LANG"] = "de_DE.UTF-8";
    EXPECT_EQ(make().application(10)->localizedName, "Bearbeiter");
}

TEST_F(LinuxWorkspaceTest, AnEntryAddedAfterALookupIsFoundByTheNext) {
    writePrograms();
    writeProcess(10, root() / "bin/editor", "editor");
    auto workspace = make();
    EXPECT_EQ(workspace.application(10)->bundleIdentifier, std::nullopt);
    writeEntry(root() / "data-home", "org.example.Editor", "[Desktop Entry]\nName=Editor\nExec=editor\n");
    EXPECT_EQ(workspace.application(10)->bundleIdentifier, "org.example.Editor");
    fs::remove(root() / "data-home/applications/org.example.Editor.desktop");
    EXPECT_EQ(workspace.application(10)->bundleIdentifier, std::nullopt);
}

TEST_F(LinuxWorkspaceTest, RunningApplicationsCountProgramsStartedAnyWayButNotTheirHelpers) {
    writePrograms();
    writeEntry(root() / "share", "org.example.Editor", "[Desktop Entry]\nName=Editor\nExec=editor\n");
    writeProcess(500, root() / "bin/editor", "editor", 1);
    writeProcess(501, root() / "bin/editor", "editor", 500);  // its own helper
    writeProcess(502, root() / "bin/editor", "editor", 77);   // a second copy, from a shell
    writeProcess(77, "/bin/sh", "sh");
    writeProcess(503, "/usr/bin/unknown", "unknown", 1);

    const auto running =
        pellory::platform::testing::offMainThread([&] { return make().runningApplications("org.example.Editor"); });
    std::vector<ProcessID> pids;
    for (const auto& app : running) pids.push_back(app.processIdentifier);
    EXPECT_EQ(pids, (std::vector<ProcessID>{500, 502}));
    ASSERT_FALSE(running.empty());
    EXPECT_EQ(running[0].executablePath, root() / "bin/editor");
    EXPECT_EQ(pellory::platform::testing::offMainThread([&] { return make().runningApplications(); }).size(), 2u);
}

// Entries modelled on a Debian desktop's: programs that ship a settings dialog's entry on their
// own executable, several entries on one binary, and terminals whose windows belong to a server.
// Each process is named as the desktop names it, and "Open app" finds the running copy.
TEST_F(LinuxWorkspaceTest, AProcessIsMatchedToItsEntryAsTheDesktopMatchesIt) {
    const fs::path share = root() / "share";
    const fs::path bin = root() / "bin";
    for (const char* program : {"mousepad", "gnome-text-editor", "xfce4-terminal", "gnome-terminal"})
        writeFixtureFile(bin / program, "");
    writeFixtureFile(root() / "opt/firefox-esr/firefox-esr", "");
    fs::create_symlink(root() / "opt/firefox-esr/firefox-esr", bin / "firefox-esr");
    writeFixtureFile(root() / "opt/libreoffice/program/soffice", "");
    writeFixtureFile(root() / "opt/libreoffice/program/soffice.bin", "");
    fs::create_symlink(root() / "opt/libreoffice/program/soffice", bin / "libreoffice");
    variables["PATH"] = bin.string();

    writeEntry(share, "org.xfce.mousepad",
               "[Desktop Entry]\nName=Mousepad\nGenericName=Text Editor\nExec=mousepad %U\nIcon=org.xfce.mousepad\n"
               "Type=Application\nCategories=Utility;TextEditor;GTK;\n");
    writeEntry(share, "org.xfce.mousepad-settings",
               "[Desktop Entry]\nName=Text Editor Settings\nExec=mousepad --preferences\nIcon=org.xfce.mousepad\n"
               "Type=Application\nCategories=XFCE;GTK;Settings;DesktopSettings;X-XFCE-SettingsDialog;"
               "X-XFCE-PersonalSettings;\n");
    writeEntry(share, "org.gnome.TextEditor",
               "[Desktop Entry]\nName=Text Editor\nExec=gnome-text-editor %U\nType=Application\n"
               "DBusActivatable=true\nCategories=GNOME;GTK;Utility;TextEditor;\n");
    writeEntry(share, "firefox-esr",
               "[Desktop Entry]\nName=Firefox ESR\nExec=" + (root() / "opt/firefox-esr/firefox-esr").string() +
                   " %u\nType=Application\nCategories=Network;WebBrowser;\n");
    writeEntry(share, "libreoffice-startcenter",
               "[Desktop Entry]\nName=LibreOffice\nExec=libreoffice %U\nType=Application\n"
               "StartupWMClass=libreoffice-startcenter\nCategories=Office;X-Red-Hat-Base;X-SuSE-Core-Office;\n");
    writeEntry(share, "libreoffice-writer",
               "[Desktop Entry]\nName=LibreOffice Writer\nExec=libreoffice --writer %U\nTryExec=libreoffice\n"
               "Type=Application\nStartupWMClass=libreoffice-writer\nCategories=Office;WordProcessor;\n");
    writeEntry(share, "libreoffice-calc",
               "[Desktop Entry]\nName=LibreOffice Calc\nExec=libreoffice --calc %U\nTryExec=libreoffice\n"
               "Type=Application\nStartupWMClass=libreoffice-calc\nCategories=Office;Spreadsheet;\n");
    writeEntry(share, "xfce4-terminal",
               "[Desktop Entry]\nName=Xfce Terminal\nExec=xfce4-terminal\nType=Application\n"
               "Categories=GTK;System;TerminalEmulator;\n");
    writeEntry(share, "xfce4-terminal-settings",
               "[Desktop Entry]\nName=Xfce Terminal Settings\nExec=xfce4-terminal --preferences\nType=Application\n"
               "Categories=X-XFCE;GTK;Settings;DesktopSettings;X-XFCE-SettingsDialog;X-XFCE-PersonalSettings;\n");
    writeEntry(share, "org.gnome.Terminal",
               "[Desktop Entry]\nName=Terminal\nExec=gnome-terminal\nTryExec=gnome-terminal\nType=Application\n"
               "DBusActivatable=true\nCategories=GNOME;GTK;System;TerminalEmulator;\n");
    writeEntry(share, "org.gnome.Terminal.Preferences",
               "[Desktop Entry]\nName=Terminal Preferences\nExec=gnome-terminal --preferences\nNoDisplay=true\n"
               "Type=Application\nCategories=GNOME;GTK;Settings;\n");

    auto launched = [&](const std::string& id, int pid) {
        return environ({"GIO_LAUNCHED_DESKTOP_FILE=" + (share / "applications" / (id + ".desktop")).string(),
                        "GIO_LAUNCHED_DESKTOP_FILE_PID=" + std::to_string(pid)});
    };
    writeProcess(100, bin / "xfce4-terminal", "xfce4-terminal", 1, launched("xfce4-terminal", 100));
    writeProcess(101, "/bin/bash", "bash", 100, launched("xfce4-terminal", 100));
    // Started from the shell: it inherits the terminal's launch entry, which is not its own.
    writeProcess(102, bin / "mousepad", "mousepad", 101, launched("xfce4-terminal", 100));
    writeProcess(103, bin / "mousepad", "mousepad", 1, launched("org.xfce.mousepad-settings", 103));
    writeProcess(104, bin / "xfce4-terminal", "xfce4-terminal", 1, launched("xfce4-terminal-settings", 104));
    writeProcess(105, bin / "gnome-text-editor", "gnome-text-ed", 1);
    writeProcess(106, root() / "opt/firefox-esr/firefox-esr", "firefox-esr", 1, launched("firefox-esr", 106));
    writeProcess(107, root() / "opt/libreoffice/program/soffice.bin", "soffice.bin", 1);
    writeProcess(108, "/usr/libexec/gnome-terminal-server", "gnome-terminal-", 1);

    struct Case {
        const char* name;
        int pid;
        std::optional<WindowClass> windowClass;
        std::optional<std::string> identifier;
        std::string localizedName;
    };
    const std::vector<Case> cases = {
        {"Mousepad from a terminal", 102, {}, "org.xfce.mousepad", "Mousepad"},
        {"Mousepad's window", 102, WindowClass{"mousepad", "Mousepad"}, "org.xfce.mousepad", "Mousepad"},
        {"Mousepad launched from its settings entry", 103, {}, "org.xfce.mousepad", "Mousepad"},
        {"a terminal server launched from its settings entry", 104, {}, "xfce4-terminal", "Xfce Terminal"},
        {"the terminal", 100, WindowClass{"xfce4-terminal", "Xfce4-terminal"}, "xfce4-terminal", "Xfce Terminal"},
        {"the shell in it is no application", 101, {}, std::nullopt, "bash"},
        {"GNOME Text Editor", 105, WindowClass{"gnome-text-editor", "Gnome-text-editor"}, "org.gnome.TextEditor",
         "Text Editor"},
        {"a window named by the reverse-DNS id", 13, WindowClass{"org.gnome.TextEditor", "org.gnome.TextEditor"},
         "org.gnome.TextEditor", "Text Editor"},
        {"Firefox ESR", 106, WindowClass{"Navigator", "Firefox-esr"}, "firefox-esr", "Firefox ESR"},
        {"Firefox ESR's window by its class", 13, WindowClass{"Navigator", "Firefox-esr"}, "firefox-esr",
         "Firefox ESR"},
        {"LibreOffice's binary alone", 107, {}, std::nullopt, "soffice.bin"},
        {"a Calc window of it", 107, WindowClass{"libreoffice", "libreoffice-calc"}, "libreoffice-calc",
         "LibreOffice Calc"},
        {"a Writer window of it", 107, WindowClass{"libreoffice", "libreoffice-writer"}, "libreoffice-writer",
         "LibreOffice Writer"},
        {"the GNOME terminal server's window", 108, WindowClass{"gnome-terminal-server", "Gnome-terminal"},
         "org.gnome.Terminal", "Terminal"},
    };
    writeProcess(13, "/usr/bin/unknown", "unknown-cmd");
    auto workspace = make();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto app = workspace.application(c.pid, c.windowClass);
        ASSERT_TRUE(app);
        EXPECT_EQ(app->bundleIdentifier, c.identifier);
        EXPECT_EQ(app->localizedName, c.localizedName);
    }

    std::vector<ProcessID> mousepads;
    for (const auto& app :
         pellory::platform::testing::offMainThread([&] { return workspace.runningApplications("org.xfce.mousepad"); }))
        mousepads.push_back(app.processIdentifier);
    EXPECT_EQ(mousepads, (std::vector<ProcessID>{102, 103})) << "the copies running are found, not launched again";
    EXPECT_TRUE(pellory::platform::testing::offMainThread([&] {
                    return workspace.runningApplications("org.xfce.mousepad-settings");
                }).empty());
}

// Debian's foot ships three entries on one executable, and a window of foot's server is a
// footclient's. Each backend names a window's program by the entry the compositor's app id names
// (sway's app_id, KWin's desktopFileName, GNOME's app id), else by its executable and the
// arguments it was started with; the running copies are found by the same rule.
TEST_F(LinuxWorkspaceTest, EachBackendNamesAWindowsProgramByItsAppIdThenItsExecutableAndArguments) {
    const fs::path share = root() / "share";
    const fs::path bin = root() / "bin";
    for (const char* program : {"foot", "footclient", "notes"}) writeFixtureFile(bin / program, "");
    variables["PATH"] = bin.string();
    const std::string foot = "Type=Application\nIcon=foot\nTerminal=false\nCategories=System;TerminalEmulator;\n";
    writeEntry(share, "foot", "[Desktop Entry]\n" + foot + "Exec=foot\nName=Foot\n");
    writeEntry(share, "foot-server", "[Desktop Entry]\n" + foot + "Exec=foot --server\nName=Foot Server\n");
    writeEntry(share, "footclient", "[Desktop Entry]\n" + foot + "Exec=footclient\nName=Foot Client\n");
    // Two entries on one executable with the same arguments: only the app id tells them apart.
    writeEntry(share, "org.example.Notes", "[Desktop Entry]\nType=Application\nName=Notes\nExec=notes %U\n");
    writeEntry(share, "org.example.QuickNote", "[Desktop Entry]\nType=Application\nName=Quick Note\nExec=notes\n");

    writeProcess(700, bin / "foot", "foot");
    writeArguments(700, {"foot"});
    writeProcess(701, bin / "foot", "foot");
    writeArguments(701, {"foot", "--server"});
    writeProcess(702, bin / "footclient", "footclient", 1);
    writeArguments(702, {"footclient", "-e", "htop"});
    writeProcess(703, bin / "foot", "foot");
    writeArguments(703, {"/usr/bin/foot", "--server=3"});  // socket-activated
    writeProcess(704, bin / "foot", "foot");
    writeArguments(704, {"foot", "-e", "htop"});
    writeProcess(705, bin / "notes", "notes");
    writeArguments(705, {"notes"});

    struct Case {
        const char* name;
        int pid;
        std::string appId;  // empty: none
        std::optional<std::string> identifier;
        std::string localizedName;
    };
    const std::vector<Case> cases = {
        {"plain foot", 700, "", "foot", "Foot"},
        {"foot's window", 700, "foot", "foot", "Foot"},
        {"foot's server", 701, "", "foot-server", "Foot Server"},
        {"a footclient window the server draws", 701, "footclient", "footclient", "Foot Client"},
        {"footclient itself", 702, "", "footclient", "Foot Client"},
        {"the server with its socket", 703, "", "foot-server", "Foot Server"},
        {"foot running a command", 704, "", "foot", "Foot"},
        {"an app id no entry claims falls back to the executable", 701, "org.example.NoEntry", "foot-server",
         "Foot Server"},
        {"an app id in other case", 700, "Foot", "foot", "Foot"},
        {"two entries on one executable, by app id", 705, "org.example.QuickNote", "org.example.QuickNote",
         "Quick Note"},
        {"the other of them", 705, "org.example.Notes", "org.example.Notes", "Notes"},
        {"neither named: the first in search order", 705, "", "org.example.Notes", "Notes"},
    };
    auto workspace = std::make_shared<LinuxWorkspace>(make());
    const auto swayLookup = sway::applicationLookup(workspace);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sway::View view;
        view.pid = c.pid;
        view.appId = c.appId;
        kde::KWinWindow window;
        window.pid = c.pid;
        window.desktopFileName = c.appId;
        const std::vector<std::pair<const char*, std::optional<RunningApplication>>> backends = {
            {"sway", swayLookup(sway::ownerOf(view))},
            {"KDE Plasma", kde::applicationOf(*workspace, window)},
            {"GNOME", gnome::applicationOf(*workspace, c.pid, c.appId.empty() ? "" : c.appId + ".desktop")},
        };
        for (const auto& [backend, app] : backends) {
            SCOPED_TRACE(backend);
            ASSERT_TRUE(app);
            EXPECT_EQ(app->processIdentifier, c.pid);
            EXPECT_EQ(app->bundleIdentifier, c.identifier);
            EXPECT_EQ(app->localizedName, c.localizedName);
            // Its entry's TerminalEmulator category says a terminal, whose Ctrl+C is its program's.
            EXPECT_EQ(app->isTerminal, c.pid != 705);
        }
    }
    // KWin may give the entry's file.
    kde::KWinWindow window;
    window.pid = 701;
    window.desktopFileName = (share / "applications/footclient.desktop").string();
    EXPECT_EQ(kde::applicationOf(*workspace, window)->bundleIdentifier, "footclient");

    auto running = [&](const std::string& id) {
        std::vector<ProcessID> pids;
        for (const auto& app :
             pellory::platform::testing::offMainThread([&] { return workspace->runningApplications(id); }))
            pids.push_back(app.processIdentifier);
        return pids;
    };
    EXPECT_EQ(running("foot"), (std::vector<ProcessID>{700, 704})) << "foot is running: Launch or activate finds it";
    EXPECT_EQ(running("foot-server"), (std::vector<ProcessID>{701, 703}));
    EXPECT_EQ(running("footclient"), (std::vector<ProcessID>{702}));
}

// The network rows, alerts and local servers name a program as the desktop does: its process's
// entry while it still runs that file, else the entry that runs the file.
TEST_F(LinuxWorkspaceTest, AProgramFileIsNamedByTheEntryThatRunsIt) {
    const fs::path bin = root() / "bin";
    writeFixtureFile(bin / "foot", "");
    writeFixtureFile(root() / "opt/firefox-esr/firefox-esr", "");
    fs::create_symlink(root() / "opt/firefox-esr/firefox-esr", bin / "firefox-esr");
    variables["PATH"] = bin.string();
    writeEntry(root() / "share", "firefox-esr",
               "[Desktop Entry]\nType=Application\nName=Firefox ESR\nName[de]=Firefox ESR (de)\nExec=firefox-esr %u\n");
    writeEntry(root() / "share", "foot", "[Desktop Entry]\nType=Application\nName=Foot\nExec=foot\n");
    writeEntry(root() / "share", "foot-server",
               "[Desktop Entry]\nType=Application\nName=Foot Server\nExec=foot --server\n");
    writeProcess(800, root() / "opt/firefox-esr/firefox-esr", "firefox-esr");
    writeProcess(801, bin / "foot", "foot");
    writeArguments(801, {"foot", "--server"});
    writeFixtureFile(bin / "python3", "");
    writeEntry(root() / "share", "python3",
               "[Desktop Entry]\nType=Application\nName=Python\nExec=python3\nTerminal=true\n");
    writeProcess(802, bin / "python3", "python3");
    auto workspace = make();

    auto named = [&](ProcessID pid, const fs::path& executable) -> std::optional<std::string> {
        const auto app =
            pellory::platform::testing::offMainThread([&] { return workspace.programApplication(pid, executable); });
        if (!app) return std::nullopt;
        return app->localizedName;
    };
    EXPECT_EQ(named(800, root() / "opt/firefox-esr/firefox-esr"), "Firefox ESR");
    EXPECT_EQ(named(999, root() / "opt/firefox-esr/firefox-esr"), "Firefox ESR") << "a process gone since";
    EXPECT_EQ(named(801, bin / "foot"), "Foot Server") << "the process's own arguments count while it runs";
    EXPECT_EQ(named(999, bin / "foot"), "Foot");
    EXPECT_EQ(named(800, "/usr/bin/unknown"), std::nullopt) << "a pid since taken by another program";
    EXPECT_EQ(named(0, "relative/foot"), std::nullopt);
    EXPECT_EQ(named(802, bin / "python3"), std::nullopt) << "a terminal program is no application of its own";
    variables["LANG"] = "de_DE.UTF-8";
    EXPECT_EQ(named(800, root() / "opt/firefox-esr/firefox-esr"), "Firefox ESR (de)");
}

TEST(LinuxWorkspacePackaging, AControlGroupNamesItsFlatpakOrSnap) {
    const std::string user = "0::/user.slice/user-1000.slice/user@1000.service/app.slice/";
    const struct {
        std::string cgroup;
        std::optional<std::string> id;
    } cases[] = {
        {user + "app-flatpak-org.keepassxc.KeePassXC-41234.scope\n", "org.keepassxc.KeePassXC"},
        {"12:pids:/x\n" + user + "app-flatpak-me.proton.Pass-7.scope\n", "me.proton.Pass"},
        {user + "snap.bitwarden.bitwarden-6f1c1b9e-7a34-4d0b-9a59-0e1b6c3c1f2a.scope\n", "bitwarden_bitwarden"},
        {user + "snap.proton-pass.proton-pass.0c1c1b9e-7a34-4d0b-9a59-0e1b6c3c1f2a.scope", "proton-pass_proton-pass"},
        {user + "snap.keepassxc.proxy.service\n", "keepassxc_proxy"},
        {user + "app-gnome-org.gnome.Terminal-2231.scope\n", std::nullopt},
        {user + "app-flatpak-.scope\n", std::nullopt},
        {user + "app-flatpak-..%2f-1.scope\n", std::nullopt},
        {user + "snap.nodot.scope\n", std::nullopt},
        {"0::/init.scope\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(LinuxWorkspace::packagedApplication(c.cgroup), c.id) << c.cgroup;
}

TEST(LinuxWorkspacePackaging, AStatLineNamesItsParentWhateverTheCommandName) {
    const struct {
        std::string stat;
        std::optional<ProcessID> parent;
    } cases[] = {
        {"1234 (bash) S 1000 1234 1234 0 -1\n", 1000},
        {"1234 (a) S 9 (b) S 77 1 1\n", 77},
        {"1234 (x) R -5 0\n", std::nullopt},
        {"1234 (x) R 99999999999 0\n", std::nullopt},
        {"1234 (x\n", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(LinuxWorkspace::parentProcess(c.stat), c.parent) << c.stat;
}

TEST_F(LinuxWorkspaceTest, AFlatpakOrSnapIsNamedAfterItsApplicationIdWhereverItsExecutableIs) {
    writePrograms();
    writeEntry(root() / "share", "org.keepassxc.KeePassXC", "[Desktop Entry]\nName=KeePassXC\nExec=flatpak run x\n");
    writeEntry(root() / "share", "org.example.Editor", "[Desktop Entry]\nName=Editor\nExec=editor\n");
    const std::string user = "0::/user.slice/user-1000.slice/user@1000.service/app.slice/";
    // The sandbox runs the executable under its own root; /proc shows that path.
    writeProcess(600, "/app/bin/keepassxc", "keepassxc");
    writeFixtureFile(root() / "proc/600/cgroup", user + "app-flatpak-org.keepassxc.KeePassXC-600.scope\n");
    writeProcess(601, "/app/bin/keepassxc", "keepassxc", 600);  // its helper, same sandbox
    writeFixtureFile(root() / "proc/601/cgroup", user + "app-flatpak-org.keepassxc.KeePassXC-600.scope\n");
    // A snap whose entry is not where this workspace looks still has its id; its executable
    // would otherwise say Editor.
    writeProcess(602, root() / "bin/editor", "editor");
    writeFixtureFile(root() / "proc/602/cgroup",
                     user + "snap.bitwarden.bitwarden-6f1c1b9e-7a34-4d0b-9a59-0e1b6c3c1f2a.scope\n");

    auto workspace = make();
    const auto flatpak = workspace.application(600);
    ASSERT_TRUE(flatpak);
    EXPECT_EQ(flatpak->bundleIdentifier, "org.keepassxc.KeePassXC");
    EXPECT_EQ(flatpak->localizedName, "KeePassXC");
    const auto snap = workspace.application(602, WindowClass{"editor", "EditorWindow"});
    ASSERT_TRUE(snap);
    EXPECT_EQ(snap->bundleIdentifier, "bitwarden_bitwarden");
    EXPECT_EQ(snap->localizedName, "editor");
    std::vector<ProcessID> pids;
    for (const auto& app : pellory::platform::testing::offMainThread(
             [&] { return workspace.runningApplications("org.keepassxc.KeePassXC"); }))
        pids.push_back(app.processIdentifier);
    EXPECT_EQ(pids, std::vector<ProcessID>{600}) << "a helper in the same sandbox is no application of its own";
}

TEST(DesktopEntry, LocalizedNamesFollowTheLocaleMatchingOrder) {
    const DesktopEntry entry{.names = {{"", "Plain"},
                                       {"sr", "sr"},
                                       {"sr@Latn", "sr@Latn"},
                                       {"sr_YU", "sr_YU"},
                                       {"sr_YU@Latn", "sr_YU@Latn"},
                                       {"de", "de"}}};
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"sr_YU.UTF-8@Latn", "sr_YU@Latn"},
        {"sr_YU", "sr_YU"},
        {"sr_BA@Latn", "sr@Latn"},
        {"sr_BA.UTF-8", "sr"},
        {"de_AT.UTF-8", "de"},
        {"fr_FR.UTF-8", "Plain"},
        {"C.UTF-8", "Plain"},
        {"", "Plain"},
        {"POSIX", "Plain"},
    };
    for (const auto& [locale, expected] : cases) EXPECT_EQ(entry.localizedName(locale), expected) << locale;
    EXPECT_EQ(DesktopEntry{}.localizedName("de_DE"), std::nullopt);
}

TEST(DesktopEntry, ProgramsComeFromTryExecAndExecAsTheFormatQuotesThem) {
    TemporaryHome home;
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"Exec=editor %U", {"editor"}},
        {"Exec=  /usr/bin/editor --new-window", {"/usr/bin/editor"}},
        {R"(Exec="/opt/My Apps/run" --x)", {"/opt/My Apps/run"}},
        {R"(Exec="/opt/say \"hi\"/run")", {"/opt/say \"hi\"/run"}},
        {R"(Exec="/opt/back\\\\slash/run")", {"/opt/back\\slash/run"}},
        {"Exec=env A=1 B=2 prog --flag", {"prog"}},
        {"Exec=/usr/bin/env -i -u X --chdir /tmp prog", {"prog"}},
        {"Exec=env A=1", {}},
        {"TryExec=checker\nExec=runner %f", {"checker", "runner"}},
        {"TryExec=same\nExec=same", {"same"}},
        {"Exec=", {}},
        {"Name=No program", {}},
    };
    for (const auto& [lines, programs] : cases) {
        const auto path = home.path() / "entry.desktop";
        writeFixtureFile(path, "[Desktop Entry]\n" + lines + "\n[Desktop Action x]\nExec=other\n");
        const auto entry = readDesktopEntry(path);
        ASSERT_TRUE(entry) << lines;
        EXPECT_EQ(entry->programs, programs) << lines;
    }
    EXPECT_FALSE(readDesktopEntry(home.path() / "missing.desktop"));
}

// Without a window system nothing can be asked to quit politely, and nothing is signalled.
TEST_F(LinuxWorkspaceTest, WithoutAWindowSystemNothingIsAskedToQuit) {
    auto workspace = make();
    for (ProcessID pid : {0, -1, -300, 1, workspace.ownProcessIdentifier()})
        EXPECT_FALSE(workspace.terminate(pid)) << pid;
    EXPECT_FALSE(workspace.frontmostApplication());
    EXPECT_TRUE(workspace.onScreenWindows().empty());
}

}  // namespace
