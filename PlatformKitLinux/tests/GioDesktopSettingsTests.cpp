#include <gtest/gtest.h>

#include <thread>

#include "PlatformKitLinux/desktop/GioDesktopSettings.h"
#include "TweakKit/Tweak.h"

namespace pellory::platform {
namespace {

using SettingsFailure = DesktopSettingsError::Kind;

// A private store in memory over the fixture's schemas: nothing reaches the session's settings.
GioDesktopSettings gioFixtureSettings() {
    return GioDesktopSettings({.schemaFolder = PELLORY_SCHEMA_FIXTURE, .inMemory = true});
}

TEST(GioDesktopSettings, EveryTweakValueFitsItsKeyAndReadsBackAsWritten) {
    auto settings = gioFixtureSettings();
    std::size_t checked = 0;
    for (const auto& tweak : Tweaks::all()) {
        for (const auto& setting : tweak.settings) {
            if (!settings.hasKey(setting.schema, setting.key)) continue;
            const auto before = settings.value(setting.schema, setting.key);
            ASSERT_TRUE(before) << tweak.id;
            EXPECT_NE(*before, setting.onValue) << tweak.id << ": on should differ from the default";
            ASSERT_TRUE(settings.set(setting.schema, setting.key, setting.onValue)) << tweak.id;
            EXPECT_EQ(settings.value(setting.schema, setting.key), setting.onValue) << tweak.id;
            ASSERT_TRUE(settings.reset(setting.schema, setting.key)) << tweak.id;
            EXPECT_EQ(settings.value(setting.schema, setting.key), before) << tweak.id;
            ++checked;
        }
    }
    // Every key of the fixture was reached (GTK 3's file chooser is not in it).
    EXPECT_EQ(checked, 9u);
}

TEST(GioDesktopSettings, AMissingSchemaOrKeyOrAValueOfAnotherTypeIsAnErrorNotAnAbort) {
    auto settings = gioFixtureSettings();
    struct Case {
        std::string schema, key, value;
        SettingsFailure kind;
    };
    const std::vector<Case> cases{
        {"org.gtk.Settings.FileChooser", "show-hidden", "true", SettingsFailure::notInstalled},
        {"org.gnome.mutter", "no-such-key", "true", SettingsFailure::notInstalled},
        {"org.gnome.mutter", "edge-tiling", "1", SettingsFailure::invalidValue},
        {"org.gnome.mutter", "edge-tiling", "yes please", SettingsFailure::invalidValue},
        {"org.gnome.gnome-screenshot", "default-file-type", "'gif'", SettingsFailure::invalidValue},
        {"org.gnome.shell.extensions.dash-to-dock", "show-delay", "'0.0'", SettingsFailure::invalidValue},
    };
    for (const auto& c : cases) {
        const auto result = settings.set(c.schema, c.key, c.value);
        ASSERT_FALSE(result) << c.schema << " " << c.key;
        EXPECT_EQ(result.error().kind, c.kind) << c.schema << " " << c.key;
    }
    EXPECT_FALSE(settings.hasKey("org.gtk.Settings.FileChooser", "show-hidden"));
    EXPECT_EQ(settings.value("org.gtk.Settings.FileChooser", "show-hidden"), std::nullopt);
    EXPECT_EQ(settings.reset("org.gtk.Settings.FileChooser", "show-hidden").error().kind,
              SettingsFailure::notInstalled);
    // Nothing refused was written.
    EXPECT_EQ(settings.value("org.gnome.mutter", "edge-tiling"), "true");
    EXPECT_EQ(settings.value("org.gnome.gnome-screenshot", "default-file-type"), "'png'");
    EXPECT_EQ(DesktopSettingsError(SettingsFailure::notInstalled, "org.gnome.mutter", "edge-tiling").description(),
              "The setting org.gnome.mutter edge-tiling is not installed on this desktop.");
}

TEST(GioDesktopSettings, TheInstalledSchemasOfThisMachineAreReadAndWrittenInAPrivateStore) {
    // script/bootstrap installs the desktop's common schemas and GTK 3's.
    GioDesktopSettings settings({.inMemory = true});
    ASSERT_TRUE(settings.hasKey("org.gnome.desktop.privacy", "report-technical-problems"));
    ASSERT_TRUE(settings.hasKey("org.gtk.Settings.FileChooser", "show-hidden"));
    EXPECT_EQ(settings.value("org.gtk.Settings.FileChooser", "show-hidden"), "false");
    ASSERT_TRUE(settings.set("org.gtk.Settings.FileChooser", "show-hidden", "true"));
    EXPECT_EQ(settings.value("org.gtk.Settings.FileChooser", "show-hidden"), "true");
    // Another private store does not see it: nothing went to the session's settings.
    EXPECT_EQ(GioDesktopSettings({.inMemory = true}).value("org.gtk.Settings.FileChooser", "show-hidden"), "false");
    EXPECT_FALSE(settings.hasKey("org.example.never.installed", "key"));
}

TEST(GioDesktopSettings, GLibsMemoryBackendIsNoStoreAndAPrivateStoreIsOne) {
    GioDesktopSettings noStore({.schemaFolder = PELLORY_SCHEMA_FIXTURE, .sessionInMemory = true});
    EXPECT_EQ(noStore.storeUnavailableReason(),
              "This desktop has no settings store, so no change would be kept; install dconf-gsettings-backend.");
    EXPECT_EQ(gioFixtureSettings().storeUnavailableReason(), std::nullopt);
}

TEST(GioDesktopSettings, AKeyReadsAsSetOnlyOnceWrittenAndItsStoredValueComesThroughAFreshClient) {
    auto settings = gioFixtureSettings();
    EXPECT_EQ(settings.defaultValue("org.gnome.mutter", "edge-tiling"), "true");
    EXPECT_FALSE(settings.isSet("org.gnome.mutter", "edge-tiling"));
    ASSERT_TRUE(settings.set("org.gnome.mutter", "edge-tiling", "false"));
    EXPECT_TRUE(settings.isSet("org.gnome.mutter", "edge-tiling"));
    EXPECT_EQ(settings.defaultValue("org.gnome.mutter", "edge-tiling"), "true");
    std::optional<std::string> stored, missing;
    std::thread([&] {
        stored = settings.storedValue("org.gnome.mutter", "edge-tiling");
        missing = settings.storedValue("org.gnome.mutter", "no-such-key");
    }).join();
    EXPECT_EQ(stored, "false");
    EXPECT_EQ(missing, std::nullopt);
    ASSERT_TRUE(settings.reset("org.gnome.mutter", "edge-tiling"));
    EXPECT_FALSE(settings.isSet("org.gnome.mutter", "edge-tiling"));
}

}  // namespace
}  // namespace pellory::platform
