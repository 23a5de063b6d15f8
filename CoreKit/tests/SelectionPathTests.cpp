#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <latch>

#include "CoreKit/selection/SelectionPath.h"
#include "PlatformKit/dispatch/GlobalQueue.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/testing/TemporaryHome.h"

namespace pellory {
namespace {

using Kind = SelectionPath::Kind;
namespace fs = std::filesystem;

TEST(SelectionPath, Resolve) {
    struct Case {
        std::string text;
        std::optional<std::string> expected;
        std::string home = "/Users/me";
    };
    const Case cases[] = {
        // Tilde
        {"~", "/Users/me"},
        {"~/Documents/", "/Users/me/Documents"},
        {"~/Documents/", "/Documents", "/"},
        {"~/x", "/Users/me/x", "/Users/me//"},
        {"~", "/", "/"},
        {"~me/x", std::nullopt},
        {"\\~/file", std::nullopt},
        // Wrappers, punctuation and white space, peeled in any nesting
        {"'~/Downloads/a.txt',", "/Users/me/Downloads/a.txt"},
        {"`/tmp/x`", "/tmp/x"},
        {"\"'/tmp/x'\"", "/tmp/x"},
        {"\" /tmp/x \"", "/tmp/x"},
        {"  /tmp/x  \n", "/tmp/x"},
        {"/tmp/x .", "/tmp/x"},
        {"/tmp/x?!:", "/tmp/x"},
        {"'/tmp/x", std::nullopt},
        {"\"\"", std::nullopt},
        {"(see /tmp/x)", std::nullopt},
        {"/tmp/x)", "/tmp/x"},
        {"/tmp/a>", "/tmp/a"},
        {"/tmp/a(b)", "/tmp/a(b)"},
        {"/tmp/[a]", "/tmp/[a]"},
        {"/tmp/file.txt.", "/tmp/file.txt"},
        {"/tmp/x\xC2\xA0", "/tmp/x"},
        // Shell escapes
        {"/tmp/a\\.", "/tmp/a\\."},
        {"/tmp/my\\ file", "/tmp/my file"},
        {"/tmp/a\\\\b", "/tmp/a\\b"},
        {"/tmp/x\\)", "/tmp/x)"},
        {"/tmp/x\\\\)", "/tmp/x\\"},
        {"/tmp/x\\", "/tmp/x\\"},
        {"/tmp/\\q", "/tmp/\\q"},
        {"/tmp/\\~", "/tmp/~"},
        {"/tmp/\\é", "/tmp/\\é"},
        // File URLs
        {"file:///tmp/a%20b", "/tmp/a b"},
        {"FILE:///tmp", "/tmp"},
        {"file://localhost/etc/hosts", "/etc/hosts"},
        {"file://LocalHost/etc/hosts", "/etc/hosts"},
        {"file://server/share", std::nullopt},
        {"file:///tmp/100%", "/tmp/100%"},
        {"file:///tmp/%FF", "/tmp/%FF"},
        {"file:///tmp/a\\ b", "/tmp/a\\ b"},
        {"file://", std::nullopt},
        {"file:/tmp/x", std::nullopt},
        // Slashes
        {"/usr/local/bin/", "/usr/local/bin"},
        {"/", "/"},
        {"//", "/"},
        // Not paths
        {"", std::nullopt},
        {" \t\n", std::nullopt},
        {"relative/path", std::nullopt},
        {"/tmp/a\n/tmp/b", std::nullopt},
        {"/tmp/a\r\n", "/tmp/a"},
        {"/tmp/a\r/tmp/b", std::nullopt},
        {"/tmp/a\xE2\x80\xA8/tmp/b", std::nullopt},
        {"/tmp/a\xC2\x85/tmp/b", std::nullopt},
        // Bytes that are not UTF-8 are kept as they are
        {"/tmp/\xFF\xFE", "/tmp/\xFF\xFE"},
        {"'/tmp/a\xE2\x80'", "/tmp/a\xE2\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("text: " + c.text + " home: " + c.home);
        EXPECT_EQ(SelectionPath::resolve(c.text, c.home), c.expected);
    }
}

TEST(SelectionPath, LengthLimits) {
    const std::string path1023 = "/" + std::string(1022, 'a');
    const std::string path1024 = "/" + std::string(1023, 'a');
    EXPECT_EQ(SelectionPath::resolve(path1023, "/"), path1023);
    EXPECT_EQ(SelectionPath::resolve(path1024, "/"), std::nullopt);
    // The input limit applies before trimming; a 1024-byte input may trim to a usable path.
    EXPECT_EQ(SelectionPath::resolve(path1023 + " ", "/"), path1023);
    EXPECT_EQ(SelectionPath::resolve(path1023 + "  ", "/"), std::nullopt);
    // Expansion can push a short text past the limit.
    EXPECT_EQ(SelectionPath::resolve("~/" + std::string(1000, 'a'), "/" + std::string(30, 'h')), std::nullopt);
    EXPECT_EQ(SelectionPath::maxPathLength, 1024u);
}

TEST(SelectionPath, KindNamesAndTarget) {
    EXPECT_EQ(SelectionPath::rawValue(Kind::folder), "folder");
    EXPECT_EQ(SelectionPath::kindNamed("file"), Kind::file);
    EXPECT_EQ(SelectionPath::kindNamed("File"), std::nullopt);

    std::vector<std::string> asked;
    const auto lookUp = [&](const std::string& path) -> std::optional<Kind> {
        asked.push_back(path);
        return path == "/tmp/x" ? std::optional(Kind::file) : std::nullopt;
    };
    EXPECT_EQ(SelectionPath::target("'/tmp/x'.", "/h", lookUp), (SelectionPath::Target{"/tmp/x", Kind::file}));
    EXPECT_EQ(SelectionPath::target("/tmp/y", "/h", lookUp), std::nullopt);
    EXPECT_EQ(SelectionPath::target("not a path", "/h", lookUp), std::nullopt);
    EXPECT_EQ(asked, (std::vector<std::string>{"/tmp/x", "/tmp/y"}));
}

TEST(SelectionPath, KindOnDisk) {
    platform::testing::TemporaryHome home;
    const auto root = home.path() / "kinds";
    fs::create_directories(root / "folder");
    fs::create_directories(root / "Editor.app" / "Contents");
    std::ofstream(root / "file.txt") << "x";
    fs::create_directory_symlink(root / "folder", root / "link-to-folder");
    fs::create_directory_symlink(root / "Editor.app", root / "link-to-app");
    fs::create_directory_symlink(root / "folder", root / "folder-link.app");
    fs::create_symlink(root / "missing", root / "broken");

    const std::pair<const char*, std::optional<Kind>> cases[] = {
        {"folder", Kind::folder},         {"file.txt", Kind::file},    {"Editor.app", Kind::file},
        {"link-to-folder", Kind::folder}, {"link-to-app", Kind::file}, {"folder-link.app", Kind::folder},
        {"broken", std::nullopt},         {"missing", std::nullopt},   {"file.txt/inside", std::nullopt},
    };
    for (const auto& [name, expected] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(SelectionPath::kindOnDisk((root / name).string()), expected);
    }
}

TEST(SelectionPath, KindOffMainGivesUpAtTheTimeoutAndDropsTheLateAnswer) {
    platform::ManualMainLoop loop;
    std::latch started(1);
    std::latch release(1);
    std::atomic<int> calls{0};
    std::promise<std::optional<Kind>> answer;
    std::promise<std::string> answeringThread;

    SelectionPath::kindOffMain(
        "/Volumes/asleep/file", 0.25,
        [&](const std::string&) -> std::optional<Kind> {
            started.count_down();
            release.wait();
            return Kind::file;
        },
        [&](std::optional<Kind> kind) {
            if (calls++ == 0) {
                answeringThread.set_value(platform::currentThreadLabel());
                answer.set_value(kind);
            }
        });
    started.wait();

    loop.advance(platform::seconds(0.2));
    EXPECT_EQ(loop.clock().pendingCount(), 1u);  // the timeout has not fired yet
    loop.advance(platform::seconds(0.05));
    EXPECT_EQ(answer.get_future().get(), std::nullopt);
    EXPECT_EQ(answeringThread.get_future().get(), "com.veskor.pellory.selection-path");

    release.count_down();
    SelectionPath::diskQueue().waitUntilIdle();
    EXPECT_EQ(calls.load(), 1);
}

TEST(SelectionPath, KindOffMainAnswerBeforeTheTimeoutWins) {
    platform::ManualMainLoop loop;
    platform::testing::TemporaryHome home;
    std::atomic<int> calls{0};
    std::promise<std::optional<Kind>> answer;

    SelectionPath::kindOffMain(home.path().string(), 0.25, [&](std::optional<Kind> kind) {
        if (calls++ == 0) answer.set_value(kind);
    });
    EXPECT_EQ(answer.get_future().get(), Kind::folder);

    loop.advance(platform::seconds(1));
    SelectionPath::diskQueue().waitUntilIdle();
    EXPECT_EQ(calls.load(), 1);
}

}  // namespace
}  // namespace pellory
