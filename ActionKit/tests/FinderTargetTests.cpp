#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ActionKit/FinderTarget.h"
#include "PlatformKit/defaults/Defaults.h"
#include "PlatformKit/testing/TemporaryHome.h"

using namespace pellory;
using platform::URL;

namespace {

const URL home = URL::fileURL("/home/ann");
const URL recents = URL::fileURL(FinderTarget::recentsPath);

TEST(FinderTargetTest, CodesMapToFolders) {
    const struct {
        std::optional<std::string> code;
        URL expected;
    } cases[] = {
        {std::nullopt, recents},
        {"PfAF", recents},
        {"PfDe", URL::fileURL("/home/ann/Desktop")},
        {"PfDo", URL::fileURL("/home/ann/Documents")},
        {"PfHm", home},
        {"PfID", URL::parse("file:///home/ann/Library/Mobile%20Documents/com~apple~CloudDocs").value()},
        {"PfCm", URL::fileURL("/")},
        {"PfVo", URL::fileURL("/")},
        // Exact, case-sensitive codes; anything else is home.
        {"pfde", home},
        {"PfDe ", home},
        {"", home},
        {"Xyzw", home},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FinderTarget::url(c.code, "/srv/ignored", home), c.expected) << c.code.value_or("(absent)");
}

TEST(FinderTargetTest, CustomFolderAcceptsAFileURLOrAPlainPath) {
    const struct {
        std::optional<std::string> customPath;
        URL expected;
    } cases[] = {
        {"file:///home/ann/Work/", URL::parse("file:///home/ann/Work/").value()},
        {"~/Work", URL::fileURL("/home/ann/Work")},
        {"/srv/shared files", URL::fileURL("/srv/shared files")},
        {"", home},
        {std::nullopt, home},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FinderTarget::url("PfLo", c.customPath, home), c.expected) << c.customPath.value_or("(absent)");
}

TEST(FinderTargetTest, CurrentIsHomeWhateverAnotherSystemsPreferencesSay) {
    platform::testing::TemporaryHome temporaryHome;
    const auto homeURL = URL::fileURL(temporaryHome.path().string());
    EXPECT_EQ(FinderTarget::current(), homeURL);

    platform::Defaults finder("com.apple.finder");
    ASSERT_TRUE(finder.set("NewWindowTarget", "PfLo").has_value());
    ASSERT_TRUE(finder.set("NewWindowTargetPath", "~/Projects").has_value());
    EXPECT_EQ(FinderTarget::current(), homeURL);
}

}  // namespace
