#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "PlatformKit/testing/CapturingLogSink.h"
#include "PlatformKit/testing/TemporaryHome.h"
#include "PlatformKitLinux/workspace/LinuxWorkspace.h"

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

    auto running = workspace.runningApplications();
    ASSERT_EQ(running.size(), 2u);
    EXPECT_EQ(running[0], (RunningApplication{120, "org.example.Term", "term", false}));
    EXPECT_EQ(running[1], (RunningApplication{300, "org.example.Editor", "Editor", false}));
    EXPECT_EQ(workspace.runningApplications("org.example.Editor").size(), 1u);
    EXPECT_TRUE(workspace.isRunning(400));
    EXPECT_FALSE(workspace.isRunning(999));
    EXPECT_FALSE(workspace.isRunning(0));
}

TEST_F(LinuxWorkspaceTest, TerminateNeverSignalsGroupsInitOrItself) {
    auto workspace = make();
    for (ProcessID pid : {0, -1, -300, 1, workspace.ownProcessIdentifier()})
        EXPECT_FALSE(workspace.terminate(pid)) << pid;
    EXPECT_FALSE(workspace.frontmostApplication());
    EXPECT_TRUE(workspace.onScreenWindows().empty());
}

}  // namespace
