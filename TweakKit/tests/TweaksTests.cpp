#include <gtest/gtest.h>

#include "CoreKit/logs/DiagnosticLog.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/testing/SimPlatform.h"
#include "PlatformKit/testing/TemporaryHome.h"
#include "TweakKit/Tweaks.h"

namespace pellory {
namespace {

using platform::testing::TemporaryHome;

class TweakOperations : public ::testing::Test {
protected:
    platform::ManualMainLoop loop;
    TemporaryHome home;
    DiagnosticLog log{home.path() / "logs"};
    platform::testing::SimPlatform sim;

    void SetUp() override {
        Tweaks::install(std::make_shared<TweakHost>(&log));
        // A file manager runs: a tweak must never ask it, or anything else, to quit.
        sim.world().addApp("org.gnome.Nautilus", "Files");
    }
    void TearDown() override {
        // Nothing was signalled, asked to quit or launched, whatever the test did.
        EXPECT_TRUE(sim.world().workspaceRequests().empty());
        Tweaks::install(nullptr);
    }

    std::string notes() {
        log.flush();
        return log.contents();
    }
    static Tweak tweak(std::string_view id) { return *Tweaks::tweak(id); }
    platform::SimDesktopSettings& settings() { return sim.desktopSettings(); }
    void installGnomeFiles() {
        settings().installKey("org.gtk.gtk4.Settings.FileChooser", "show-hidden", "false");
        settings().installKey("org.gtk.gtk4.Settings.FileChooser", "sort-directories-first", "false");
    }
};

TEST_F(TweakOperations, OnWritesTheDesktopsKeysAndOffPutsThemBackAtOnce) {
    installGnomeFiles();
    settings().installKey("org.gtk.Settings.FileChooser", "show-hidden", "false");
    const auto hidden = tweak("showHiddenFiles");
    EXPECT_EQ(Tweaks::unavailableReason(hidden), std::nullopt);
    EXPECT_FALSE(Tweaks::isOn(hidden));
    EXPECT_EQ(Tweaks::set(hidden, true), TweakOutcome{});
    EXPECT_TRUE(Tweaks::isOn(hidden));
    EXPECT_EQ(Tweaks::toggle(hidden), TweakOutcome{});
    EXPECT_FALSE(Tweaks::isOn(hidden));
    EXPECT_EQ(settings().writes(), (std::vector<std::string>{
                                       "org.gtk.gtk4.Settings.FileChooser show-hidden=true",
                                       "org.gtk.Settings.FileChooser show-hidden=true",
                                       "org.gtk.gtk4.Settings.FileChooser show-hidden reset",
                                       "org.gtk.Settings.FileChooser show-hidden reset",
                                   }));
    EXPECT_NE(notes().find("[tweak] showHiddenFiles applied"), std::string::npos);
    EXPECT_NE(notes().find("[tweak] showHiddenFiles reverted"), std::string::npos);

    // Set by hand elsewhere (as gsettings would): the switch reads it.
    ASSERT_TRUE(settings().set("org.gnome.shell.extensions.dash-to-dock", "show-favorites", "false").error().kind ==
                platform::DesktopSettingsError::Kind::notInstalled);
    settings().installKey("org.gnome.mutter", "edge-tiling", "true");
    ASSERT_TRUE(settings().set("org.gnome.mutter", "edge-tiling", "false"));
    EXPECT_TRUE(Tweaks::isOn(tweak("noEdgeDragTiling")));
}

TEST_F(TweakOperations, OnlyTheInstalledKeysAreWrittenAndNoneInstalledIsUnavailableWithItsReason) {
    installGnomeFiles();  // GTK 3's dialogs are missing here
    EXPECT_EQ(Tweaks::set(tweak("sortFoldersFirst"), true), TweakOutcome{});
    EXPECT_TRUE(Tweaks::isOn(tweak("sortFoldersFirst")));
    EXPECT_EQ(settings().writes(),
              std::vector<std::string>{"org.gtk.gtk4.Settings.FileChooser sort-directories-first=true"});

    struct Case {
        const char* id;
        const char* reason;
    };
    const std::vector<Case> cases{
        {"instantDock", "Neither Ubuntu Dock nor Dash to Dock is installed here."},
        {"showAllExtensions", "GNOME Files always shows filename extensions."},
        {"noQuarantinePrompt",
         "Linux does not ask before the first launch of a download, so there is no warning to skip."},
    };
    for (const auto& c : cases) {
        const auto each = tweak(c.id);
        EXPECT_EQ(Tweaks::unavailableReason(each), c.reason) << c.id;
        EXPECT_FALSE(Tweaks::isAvailable(each)) << c.id;
        EXPECT_FALSE(Tweaks::isOn(each)) << c.id;
        EXPECT_EQ(Tweaks::set(each, true), (TweakOutcome{false, c.reason})) << c.id;
        EXPECT_NE(notes().find(std::string("[tweak] ") + c.id + " is unavailable here: " + c.reason),
                  std::string::npos);
    }
    EXPECT_EQ(settings().writes().size(), 1u);
}

TEST_F(TweakOperations, ALockedKeyIsAFailureThatSaysWhy) {
    settings().installKey("org.gnome.desktop.privacy", "send-software-usage-stats", "true");
    settings().installKey("org.gnome.desktop.privacy", "report-technical-problems", "true");
    settings().lock("org.gnome.desktop.privacy", "report-technical-problems");
    const auto privacy = tweak("noSiriSharingOrAds");
    const auto outcome = Tweaks::set(privacy, true);
    EXPECT_FALSE(outcome.isDone());
    EXPECT_EQ(outcome.why,
              "The setting org.gnome.desktop.privacy report-technical-problems is locked by the system administrator.");
    EXPECT_FALSE(Tweaks::isOn(privacy));  // one of two is not what on means
    EXPECT_NE(notes().find("[tweak] noSiriSharingOrAds could not be applied: The setting"), std::string::npos);
}

TEST_F(TweakOperations, ApplyAllWritesEveryAvailableTweakAndCountsTheSkippedAsNotDone) {
    EXPECT_EQ(Tweaks::applyAll({}), (Tweaks::AppliedTweaks{0, true}));
    installGnomeFiles();
    settings().installKey("org.gnome.mutter", "edge-tiling", "true");
    EXPECT_EQ(Tweaks::applyAll({tweak("showHiddenFiles"), tweak("noEdgeDragTiling")}),
              (Tweaks::AppliedTweaks{2, true}));
    EXPECT_EQ(Tweaks::applyAll({tweak("showHiddenFiles"), tweak("showPathBar")}), (Tweaks::AppliedTweaks{1, false}));
    EXPECT_TRUE(Tweaks::isOn(tweak("noEdgeDragTiling")));
}

}  // namespace
}  // namespace pellory
