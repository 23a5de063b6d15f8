#include "PlatformKit/testing/OffMainThread.h"
#include "PlatformKit/testing/TemporaryHome.h"
#include "devtools/ToolRunner.h"
#include "devtools/tests/DevtoolsTesting.h"

#include <gtest/gtest.h>

namespace pellory {
namespace {

using Folders = std::vector<std::string>;
using OutcomeKind = ToolRunOutcome::Kind;

TEST(ToolRunner, SearchPathIsTheLoginShellsThenTheFallbackFolders) {
    const std::string home = "/home/me";
    const Folders fallback = {"/home/linuxbrew/.linuxbrew/bin",
                              "/usr/local/bin",
                              "/usr/bin",
                              "/bin",
                              "/usr/sbin",
                              "/sbin",
                              "/home/me/.cargo/bin",
                              "/home/me/.local/bin",
                              "/home/me/go/bin"};
    EXPECT_EQ(ToolRunner::fallbackPath(home), fallback);
    EXPECT_EQ(ToolRunner::searchPath(std::nullopt, home), fallback);
    EXPECT_EQ(ToolRunner::searchPath(Folders{}, home), fallback);
    EXPECT_EQ(ToolRunner::searchPath(Folders{"/usr/bin", "/home/linuxbrew/.linuxbrew/bin", "/usr/bin/"}, home),
              (Folders{"/usr/bin", "/home/linuxbrew/.linuxbrew/bin", "/usr/bin/", "/usr/local/bin", "/bin", "/usr/sbin",
                       "/sbin", "/home/me/.cargo/bin", "/home/me/.local/bin", "/home/me/go/bin"}));
}

TEST(ToolRunner, LocateFindsTheFirstExecutableInAbsoluteFolders) {
    const platform::testing::TemporaryHome home;
    const auto first = home.path() / "first";
    const auto second = home.path() / "second";
    pellory::testing::writeTool(second, "go", "exit 0\n");
    pellory::testing::writeTool(first, "npm", "exit 0\n");
    pellory::testing::writeTool(second, "npm", "exit 0\n");
    platform::testing::writeFixtureFile(first / "go", "not executable");
    std::filesystem::create_directories(first / "pod");
    const std::string a = first.string();
    const std::string b = second.string();
    // Standing in the home folder, relative folders would find the tools; they must not.
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(home.path());

    struct Case {
        std::string tool;
        Folders folders;
        std::optional<std::string> found;
    };
    const std::vector<Case> cases = {
        {"npm", {a, b}, a + "/npm"},
        {"npm", {b + "/", a}, b + "//npm"},
        {"go", {a, b}, b + "/go"},
        {"pod", {a}, std::nullopt},
        {"npm", {}, std::nullopt},
        // A folder that is not absolute would be searched from wherever the program stands.
        {"npm", {"first", "second"}, std::nullopt},
        {"../first/npm", {b}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ToolRunner::locate(c.tool, c.folders), c.found) << c.tool;
    std::filesystem::current_path(previous);
}

TEST(ToolRunner, RunReportsHowEachToolEnded) {
    const platform::testing::TemporaryHome home;
    const auto tools = home.path() / "tools";
    struct Case {
        std::string name;
        std::string body;
        OutcomeKind kind;
        std::string text;
        std::string lastNote;
    };
    const std::vector<Case> cases = {
        {"quiet", "printf '\\n  \\n\\n'\n", OutcomeKind::done, "Done. Quiet reported nothing.",
         "quiet finished with status 0"},
        {"talker", "echo '  Removed 3 files  '\necho 'and a warning' >&2\n", OutcomeKind::done,
         "Removed 3 files  \nand a warning", "talker finished with status 0"},
        {"broken", "echo 'Error: no such cache' >&2\nexit 2\n", OutcomeKind::failed,
         "Broken exited with status 2. Error: no such cache", "broken finished with status 2"},
        {"mute", "exit 3\n", OutcomeKind::failed, "Mute exited with status 3.", "mute finished with status 3"},
        {"garbled", "printf '\\377\\376'\n", OutcomeKind::done, "Done. Garbled reported nothing.",
         "garbled finished with status 0"},
        // Whatever a stopped tool printed is not shown.
        {"stuck", "echo partial\nexec sleep 60\n", OutcomeKind::timedOut,
         "Stopped after 1s. It may have done part of the work.", "stuck stopped after 1s"},
    };
    for (const auto& c : cases) {
        pellory::testing::writeTool(tools, c.name, c.body);
        std::string title = c.name;
        title[0] = static_cast<char>(std::toupper(title[0]));
        const ToolCleanup cleanup{c.name, title, c.name, {"clean", "--all"}, ""};
        pellory::testing::NoteRecorder recorder;
        const auto outcome = platform::testing::offMainThread([&] {
            return ToolRunner::run(cleanup, std::chrono::milliseconds(1900), {tools.string()}, recorder.sink());
        });
        EXPECT_EQ(outcome.kind, c.kind) << c.name;
        EXPECT_EQ(outcome.text, c.text) << c.name;
        ASSERT_EQ(recorder.notes.size(), 2u) << c.name;
        EXPECT_EQ(recorder.notes[0],
                  (std::pair<std::string, std::string>{"reclaim", "running " + c.name + " clean --all"}));
        EXPECT_EQ(recorder.notes[1], (std::pair<std::string, std::string>{"reclaim", c.lastNote}));
    }
}

TEST(ToolRunner, AMissingToolIsNamedWithItsPackage) {
    const platform::testing::TemporaryHome home;
    pellory::testing::NoteRecorder recorder;
    const Folders nowhere = {(home.path() / "empty").string()};
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"go-modcache", "go is not on this computer. The Debian package golang-go provides it."},
        {"npm", "npm is not on this computer. The Debian package npm provides it."},
        {"brew", "brew is not on this computer."},
        {"simctl", "xcrun is not on this computer."},
    };
    for (const auto& [id, text] : cases) {
        const auto cleanup = std::find_if(ToolCleanup::all().begin(), ToolCleanup::all().end(),
                                          [&](const ToolCleanup& row) { return row.id == id; });
        ASSERT_NE(cleanup, ToolCleanup::all().end()) << id;
        EXPECT_EQ(platform::testing::offMainThread(
                      [&] { return ToolRunner::run(*cleanup, std::chrono::seconds(180), nowhere, recorder.sink()); }),
                  (ToolRunOutcome{OutcomeKind::missing, text}));
    }
    EXPECT_TRUE(recorder.notes.empty());
}

TEST(ToolCleanup, TheTableAndWhatIsAvailable) {
    const auto& all = ToolCleanup::all();
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[0].commandLine(), "brew cleanup --prune=all -s");
    EXPECT_EQ(all[2].commandLine(), "go clean -modcache");
    EXPECT_NE(all[2].detail.find("~/go/pkg/mod \u2014 its files are read-only"), std::string::npos);

    const platform::testing::TemporaryHome home;
    const auto tools = home.path() / "tools";
    pellory::testing::writeTool(tools, "xcrun", "exit 0\n");
    pellory::testing::writeTool(tools, "brew", "exit 0\n");
    std::vector<std::string> ids;
    for (const auto& row : ToolCleanups::available({tools.string()})) ids.push_back(row.id);
    EXPECT_EQ(ids, (Folders{"brew", "simctl"}));
}

}  // namespace
}  // namespace pellory
