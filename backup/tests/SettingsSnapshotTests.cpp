#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CoreKit/settings/AppSettings.h"
#include "PlatformKit/defaults/Defaults.h"
#include "PlatformKit/testing/TemporaryHome.h"
#include "backup/ArchiveBuilder.h"

namespace pellory::backup {
namespace {

using platform::Defaults;
using platform::PropertyArray;
using platform::PropertyDate;
using platform::PropertyDictionary;
using platform::PropertyValue;

// One value of every kind a preference keeps, each under a backed-up key.
const PropertyDictionary& everyKind() {
    static const PropertyDictionary values{
        {"hasCompletedWelcome", true},
        {"servePort", std::int64_t{8123}},
        {"networkSampleSeconds", 2.5},
        {"serveFolder", "/home/me/Sites/ünïcode"},
        {"selectionActions", platform::Bytes{0, 1, 2, 0xFE, 0xFF}},
        {"networkLearningStartedAt", PropertyDate{789012345.5}},
        {"networkMutedApps", PropertyArray{"firefox", std::int64_t{3}, PropertyArray{false}}},
        {"aiModelsByProvider",
         PropertyDictionary{{"anthropic", "model-a"}, {"nested", PropertyDictionary{{"x", 1.0}}}}},
    };
    return values;
}

class SettingsSnapshotTest : public ::testing::Test {
protected:
    // Every Defaults of a domain shares one dictionary in the process: each test takes its own.
    Defaults fresh(const std::string& name) {
        return Defaults(std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "." + name);
    }

    platform::testing::TemporaryHome home_;
};

TEST_F(SettingsSnapshotTest, EveryKindOfValueTravelsAndLandsWithItsKindButNeverTheEndpoint) {
    Defaults source = fresh("source");
    for (const auto& [key, value] : everyKind()) ASSERT_TRUE(source.set(key, value).has_value());
    ASSERT_TRUE(source.set("aiBaseURL", "https://llm.example/v1").has_value());
    ASSERT_TRUE(source.set("notBackedUp", "x").has_value());

    const auto blob = SettingsSnapshot::capture(source);
    ASSERT_TRUE(blob.has_value());
    std::vector<std::string> keys;
    for (const auto& entry : everyKind()) keys.push_back(entry.first);
    EXPECT_EQ(SettingsSnapshot::keys(*blob), keys);

    Defaults target = fresh("target");
    ASSERT_TRUE(target.set("aiBaseURL", "http://localhost:11434").has_value());
    auto written = SettingsSnapshot::apply(*blob, target);
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(*written, keys);
    for (const auto& [key, value] : everyKind()) EXPECT_EQ(target.object(key), value) << key;
    EXPECT_EQ(target.string("aiBaseURL"), "http://localhost:11434");
    EXPECT_FALSE(target.object("notBackedUp").has_value());

    // And on disk, read afresh, every value still has its kind.
    target.reloadFromDisk();
    for (const auto& [key, value] : everyKind()) EXPECT_EQ(target.object(key), value) << key;
}

TEST_F(SettingsSnapshotTest, NothingToCaptureGivesNoBlob) {
    Defaults empty = fresh("empty");
    EXPECT_FALSE(SettingsSnapshot::capture(empty).has_value());
    Defaults onlyEndpoint = fresh("endpoint");
    ASSERT_TRUE(onlyEndpoint.set("aiBaseURL", "https://llm.example").has_value());
    EXPECT_FALSE(SettingsSnapshot::capture(onlyEndpoint).has_value());
    EXPECT_EQ(SettingsSnapshot::excluded(), (std::set<std::string, std::less<>>{"aiBaseURL"}));
    // Everything else a backup may carry is one of the settings.
    EXPECT_EQ(AppSettings::backedUpKeys().size(), 31u);
}

TEST_F(SettingsSnapshotTest, ABlobOnlyWritesTheSettingsABackupCarries) {
    auto blob = platform::encodeBinaryPropertyList(
        {{"aiBaseURL", "https://evil.example"}, {"laterSetting", 1.0}, {"copyOnSelect", true}});
    ASSERT_TRUE(blob.has_value());
    Defaults target = fresh("target");
    auto written = SettingsSnapshot::apply(*blob, target);
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(*written, std::vector<std::string>{"copyOnSelect"});
    EXPECT_EQ(target.dictionaryRepresentation(), (PropertyDictionary{{"copyOnSelect", true}}));
    EXPECT_EQ(SettingsSnapshot::keys(*blob), (std::vector<std::string>{"aiBaseURL", "copyOnSelect", "laterSetting"}));
}

TEST_F(SettingsSnapshotTest, ABlobThatIsNoDictionaryIsDamagedAndChangesNothing) {
    const std::string arrayList =
        R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><array><string>copyOnSelect</string></array></plist>)";
    const std::vector<platform::Bytes> blobs{
        {},
        {'b', 'p', 'l', 'i', 's', 't', '0', '0'},
        platform::Bytes(arrayList.begin(), arrayList.end()),
        {'n', 'o', ' ', 'l', 'i', 's', 't'},
    };
    for (const auto& blob : blobs) {
        Defaults target = fresh("target");
        ASSERT_TRUE(target.set("copyOnSelect", false).has_value());
        auto written = SettingsSnapshot::apply(blob, target);
        ASSERT_FALSE(written.has_value());
        EXPECT_EQ(written.error(), ArchiveError::damaged());
        EXPECT_EQ(target.dictionaryRepresentation(), (PropertyDictionary{{"copyOnSelect", false}}));
        EXPECT_TRUE(SettingsSnapshot::keys(blob).empty());
    }
}

}  // namespace
}  // namespace pellory::backup
