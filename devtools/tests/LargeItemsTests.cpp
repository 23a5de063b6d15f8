#include "PlatformKit/files/FileFacts.h"
#include "PlatformKit/testing/OffMainThread.h"
#include "PlatformKit/testing/TemporaryHome.h"
#include "devtools/DiskReclaim.h"
#include "devtools/LargeItems.h"
#include "devtools/SimulatorShutdown.h"
#include "devtools/tests/DevtoolsTesting.h"

#include <gtest/gtest.h>

namespace pellory {
namespace {

namespace fs = std::filesystem;
using platform::testing::writeFixtureFile;

std::vector<std::string> ids(const std::vector<LargeItem>& items) {
    std::vector<std::string> found;
    for (const auto& item : items) found.push_back(item.id);
    return found;
}

TEST(LargeItems, PresentKeepsWhatExistsAndTheDockerImageIsMeasuredAsOneFile) {
    const platform::testing::TemporaryHome temporary;
    const auto home = temporary.path();
    EXPECT_TRUE(LargeItem::present(home).empty());

    writeFixtureFile(home / ".docker/desktop/vms/0/data/Docker.raw", std::string(50'000, 'd'));
    fs::create_directories(home / ".m2/repository");
    writeFixtureFile(home / "go/pkg/mod/cache/download/x.zip", std::string(20'000, 'z'));
    EXPECT_EQ(ids(LargeItem::present(home)), (std::vector<std::string>{"docker", "modcache", "maven"}));

    const auto docker = LargeItem::all()[2].url(home);
    ASSERT_TRUE(docker);
    EXPECT_EQ(DiskReclaim::size(*docker), platform::files::allocatedSize(*docker));
    EXPECT_GT(*DiskReclaim::size(*docker), 0u);
    EXPECT_EQ(DiskReclaim::size(home / ".m2/repository"), 0u) << "an empty folder is present but not listed";
}

TEST(SimulatorDevices, CountBootedReadsOnlyTheExpectedShape) {
    struct Case {
        std::string json;
        int booted;
    };
    const std::vector<Case> cases = {
        {R"({"devices":{"ios-17":[{"state":"Booted"},{"state":"Booted"},{"state":"Shutdown"}],
            "watch-10":[{"state":"Booted"}]}})",
         3},
        {R"({"devices":{"ios":[{"state":"booted"}]}})", 0},
        {R"({"devices":{"ios":[{"state":"Booted"},7],"tv":[{"state":"Booted"},{"name":"x"},{"state":1}]}})", 1},
        {"[]", 0},
        {"{not json", 0},
        {R"({"runtimes":{}})", 0},
        {R"({"devices":[]})", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(SimulatorDevices::countBooted(c.json), c.booted) << c.json;
}

TEST(SimulatorShutdown, RunsTheShutdownOnlyWhenTheToolListsABootedSimulator) {
    const platform::testing::TemporaryHome temporary;
    const auto bin = temporary.path() / "bin";
    const auto calls = temporary.path() / "calls";
    const std::string record = "echo \"$*\" >> '" + calls.string() + "'\n";
    struct Case {
        std::string name;
        std::optional<std::string> listing;  // none: no tool at all, as on Linux
        bool shutDown;
    };
    const std::vector<Case> cases = {
        {"no tool", std::nullopt, false},
        {"none booted", R"({"devices":{"ios":[{"state":"Shutdown"}]}})", false},
        {"two booted", R"({"devices":{"ios":[{"state":"Booted"},{"state":"Booted"}]}})", true},
        {"unreadable listing", "garbage", false},
    };
    for (const auto& c : cases) {
        fs::remove_all(bin);
        fs::remove(calls);
        fs::create_directories(bin);
        if (c.listing)
            pellory::testing::writeTool(bin, "xcrun",
                                        record + "[ \"$2\" = list ] && echo '" + *c.listing + "'\nexit 0\n");
        pellory::testing::NoteRecorder recorder;
        EXPECT_EQ(platform::testing::offMainThread([&] {
                      return SimulatorShutdown::shutDownSimulators({bin.string()}, std::chrono::seconds(3),
                                                                   recorder.sink());
                  }),
                  c.shutDown)
            << c.name;
        std::string expectedCalls = c.listing ? "simctl list devices booted -j\n" : "<missing>";
        if (c.shutDown) expectedCalls += "simctl shutdown all\n";
        EXPECT_EQ(platform::testing::readFixtureFile(calls), expectedCalls) << c.name;
        EXPECT_EQ(recorder.notes.size(), c.shutDown ? 1u : 0u) << c.name;
        if (c.shutDown) {
            EXPECT_EQ(recorder.notes[0], (std::pair<std::string, std::string>{
                                             "simulator", "shut down booted simulators before power off"}));
        }
    }
}

}  // namespace
}  // namespace pellory
