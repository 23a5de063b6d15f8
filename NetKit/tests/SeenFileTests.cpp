#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "CoreKit/logs/DiagnosticLog.h"
#include "NetKit/SeenFile.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/files/FileWriter.h"
#include "PlatformKit/files/Files.h"
#include "PlatformKit/testing/TemporaryHome.h"

namespace pellory::net {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SeenFileTest : public ::testing::Test {
protected:
    platform::ManualMainLoop loop;
    platform::testing::TemporaryHome home;
    DiagnosticLog log{home.path() / "logs"};
    fs::path folder = home.path() / "support" / "deeper";
    SeenFile file{folder / SeenFile::fileName, &log};

    void writeRaw(const std::string& text) {
        fs::create_directories(folder);
        std::ofstream(file.url(), std::ios::binary) << text;
    }
    std::vector<std::string> folderNames() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string logText() {
        log.flush();
        return log.contents();
    }
};

TEST_F(SeenFileTest, MissingFileIsAnEmptyStoreAndTouchesNothing) {
    EXPECT_EQ(file.load(), SeenStore{});
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(logText(), "");
}

TEST_F(SeenFileTest, SavesIntoANewFolderAndReadsBackUnchanged) {
    SeenStore store;
    store.version = 7;
    store.record("example.org", {"/usr/bin/curl", "curl"}, 1700000000.25);
    store.apps["/opt/x"].hosts = {18446744073709551615ull};
    file.save(store);
    platform::files::flushWrites();
    EXPECT_EQ(file.load(), store);
    std::ifstream in(file.url());
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find(R"("version":7)"), std::string::npos);
    EXPECT_NE(text.find(R"("\/usr\/bin\/curl")"), std::string::npos);
}

TEST_F(SeenFileTest, UndecodableFilesAreMovedAsideAndNoted) {
    const std::string cases[] = {
        R"({"apps":{"/a":{"lastSeen":1}},"version":1})",
        R"({"apps":{"/a":{"hosts":[1.5],"lastSeen":1}},"version":1})",
        R"({"apps":{"/a":{"hosts":[-3],"lastSeen":1}},"version":1})",
        R"({"apps":{},"schemaVersion":1})",
        "plain text",
    };
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(loop.clock().now().time_since_epoch()).count();
    const std::string aside = "network-seen.corrupt-" + std::to_string(seconds);
    std::vector<std::string> expected;
    int number = 0;
    for (const auto& text : cases) {
        writeRaw(text);
        EXPECT_EQ(file.load(), SeenStore{}) << text;
        EXPECT_FALSE(fs::exists(file.url())) << text;
        expected.push_back(++number == 1 ? aside : aside + "-" + std::to_string(number));
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folderNames(), expected);  // the same second never replaces an earlier copy
    std::ifstream first(folder / aside);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(first)), {}), cases[0]);
    EXPECT_NE(logText().find("[network] seen file unreadable, moved aside: The required key \"hosts\" is missing."),
              std::string::npos);
}

// A file the monitor could not have written (past the bound, a pipe) is never read whole nor waited
// on: it goes aside like an undecodable one, so the next save does not replace it.
TEST_F(SeenFileTest, FilesPastTheBoundAndPipesAreMovedAsideUnread) {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(loop.clock().now().time_since_epoch()).count();
    const std::string aside = "network-seen.corrupt-" + std::to_string(seconds);
    const struct {
        bool pipe;
        std::string reason;
    } cases[] = {
        {false, "could not be read: it is larger than 128 MB."},
        {true, "could not be read: it is not a regular file."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        fs::remove_all(folder);
        log.clear();
        if (c.pipe) {
            fs::create_directories(folder);
            ASSERT_EQ(::mkfifo(file.url().c_str(), 0600), 0);
        } else {
            writeRaw(R"({"apps":{},"version":1})");
            fs::resize_file(file.url(), SeenFile::largestFile + 1);
        }
        EXPECT_EQ(file.load(), SeenStore{});
        EXPECT_EQ(folderNames(), std::vector<std::string>{aside});
        EXPECT_NE(logText().find("[network] seen file unreadable, moved aside: The file \u201C" + file.url().string() +
                                 "\u201D " + c.reason),
                  std::string::npos);
        SeenStore next;
        next.record("a", {"/a", ""}, 1);
        file.save(next);
        platform::files::flushWrites();
        EXPECT_EQ(file.load(), next);
        EXPECT_EQ(folderNames(), (std::vector<std::string>{aside, "network-seen.json"}));
    }
}

// A name long enough that its atomic write fits the folder's limit but no name aside does.
TEST_F(SeenFileTest, WhileAnUnreadableFileCannotBeMovedAsideNothingIsSavedOverIt) {
    const fs::path url = folder / (std::string(242, 'n') + ".json");
    fs::create_directories(folder);
    std::ofstream(url, std::ios::binary) << "plain text";
    SeenFile longFile(url, &log);
    EXPECT_EQ(longFile.load(), SeenStore{});
    SeenStore next;
    next.record("a", {"/a", ""}, 1);
    longFile.save(next);
    platform::files::flushWrites();
    std::ifstream kept(url);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), {}), "plain text");
    const std::string text = logText();
    EXPECT_NE(text.find("[network] seen file unreadable, not moved aside: "), std::string::npos) << text;
    EXPECT_NE(text.find("[network] could not save: the unreadable seen file could not be moved aside"),
              std::string::npos)
        << text;
}

TEST_F(SeenFileTest, AFailedSaveKeepsTheLastGoodFile) {
    SeenStore good;
    good.record("a", {"/a", ""}, 1);
    file.save(good);
    SeenStore next = good;
    next.record("b", {"/a", ""}, 2);
    platform::files::flushWrites();
    platform::files::testing::failWritesAfter(3);
    file.save(next);
    platform::files::flushWrites();
    platform::files::testing::clearWriteFault();
    loop.runUntilIdle();  // the failure is noted on the main thread
    EXPECT_EQ(file.load(), good);
    EXPECT_NE(logText().find("[network] could not save: "), std::string::npos);
}

TEST_F(SeenFileTest, SavesAreThrottledNotPostponed) {
    int saves = 0;
    SeenSaveThrottle throttle([&] { ++saves; });
    throttle.changed();
    loop.advance(10s);
    throttle.changed();
    loop.advance(19s);
    throttle.changed();
    EXPECT_EQ(saves, 0);
    loop.advance(1s);  // 30 s after the first change, whatever came since
    EXPECT_EQ(saves, 1);
    EXPECT_FALSE(throttle.isPending());
    loop.advance(60s);
    EXPECT_EQ(saves, 1);  // nothing changed, nothing written

    throttle.changed();
    loop.advance(5s);
    throttle.flush();  // at quit: at once
    EXPECT_EQ(saves, 2);
    loop.advance(60s);
    EXPECT_EQ(saves, 2);
    throttle.flush();
    EXPECT_EQ(saves, 2);
}

}  // namespace
}  // namespace pellory::net
