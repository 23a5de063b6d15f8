#include <gtest/gtest.h>

#include <map>

#include "CoreKit/logs/DiagnosticLog.h"
#include "PlatformKit/desktop/RunningDesktop.h"
#include "PlatformKit/dispatch/Answers.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/testing/ManualWork.h"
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
    // Every key the catalogue writes, at its default.
    void installEveryKey() {
        for (const auto& each : Tweaks::all())
            for (const auto& setting : each.settings)
                settings().installKey(setting.schema, setting.key, setting.onValue == "true" ? "false" : "true");
        settings().installKey("org.gnome.gnome-screenshot", "default-file-type", "'png'");
        settings().installKey("org.gnome.shell.extensions.dash-to-dock", "show-delay", "0.25");
        settings().installKey("org.gnome.shell.extensions.dash-to-dock", "animation-time", "0.2");
    }
    // The session as its environment announces it.
    void runIn(std::map<std::string, std::string> environment) {
        sim.setRunningDesktop(
            platform::runningDesktop([environment](const std::string& name) -> std::optional<std::string> {
                const auto found = environment.find(name);
                return found == environment.end() ? std::nullopt : std::optional(found->second);
            }));
    }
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

TEST_F(TweakOperations, WithNoSettingsStoreEveryTweakIsUnavailableAndNothingIsWritten) {
    installGnomeFiles();
    settings().installKey("org.gnome.mutter", "edge-tiling", "true");
    const std::string why = "There is no settings store.";
    settings().removeStore(why);
    for (const auto& each : Tweaks::all()) {
        const auto expected = each.settings.empty() ? each.unavailableReason : why;
        EXPECT_EQ(Tweaks::unavailableReason(each), expected) << each.id;
        EXPECT_EQ(Tweaks::set(each, true), (TweakOutcome{false, expected})) << each.id;
    }
    EXPECT_TRUE(settings().writes().empty());
    EXPECT_FALSE(Tweaks::isOn(tweak("showHiddenFiles")));
}

TEST_F(TweakOperations, AWriteTheStoreRefusesIsReportedAsNotDoneOnceTheStoreAnswers) {
    settings().installKey("org.gnome.mutter", "edge-tiling", "true");
    const auto tiling = tweak("noEdgeDragTiling");
    platform::testing::ManualWork work;
    platform::Answers answers(Tweaks::queue());
    std::vector<TweakOutcome> outcomes;
    auto record = [&](TweakOutcome outcome) { outcomes.push_back(outcome); };

    Tweaks::setAndConfirm(answers, tiling, true, record);
    loop.runUntilIdle();
    EXPECT_TRUE(outcomes.empty()) << "done before the store answered";
    work.runAll();
    loop.runUntilIdle();
    ASSERT_EQ(outcomes, std::vector<TweakOutcome>{TweakOutcome{}});

    settings().refuseNextWrite("org.gnome.mutter", "edge-tiling");
    Tweaks::setAndConfirm(answers, tiling, false, record);
    EXPECT_FALSE(Tweaks::isOn(tiling));  // the pending change answers meanwhile
    work.runAll();
    loop.runUntilIdle();
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_FALSE(outcomes[1].written);
    EXPECT_EQ(outcomes[1].why,
              "The desktop's settings store did not keep the change, so No tiling by dragging to an edge is still on.");
    EXPECT_TRUE(Tweaks::isOn(tiling));
    EXPECT_NE(notes().find("[tweak] noEdgeDragTiling was not reverted by the settings store"), std::string::npos);
}

TEST_F(TweakOperations, ATweakThatIsTheDesktopsDefaultIsOnByDefaultNotAppliedAndSwitchesOffWhereItCan) {
    // Debian ships the privacy keys off, which is what the tweak writes.
    settings().installKey("org.gnome.desktop.privacy", "send-software-usage-stats", "false");
    settings().installKey("org.gnome.desktop.privacy", "report-technical-problems", "false");
    settings().installKey("org.gnome.gnome-screenshot", "default-file-type", "'jpg'");
    const auto privacy = tweak("noSiriSharingOrAds");
    EXPECT_TRUE(Tweaks::isOn(privacy));
    EXPECT_TRUE(Tweaks::isOnByDefault(privacy));
    EXPECT_FALSE(Tweaks::isApplied(privacy));
    EXPECT_TRUE(Tweaks::canSwitchOff(privacy));

    EXPECT_EQ(Tweaks::set(privacy, false), TweakOutcome{});
    EXPECT_FALSE(Tweaks::isOn(privacy));
    EXPECT_EQ(Tweaks::set(privacy, true), TweakOutcome{});
    EXPECT_TRUE(Tweaks::isApplied(privacy)) << "switched on by the user";
    EXPECT_EQ(settings().writes(), (std::vector<std::string>{
                                       "org.gnome.desktop.privacy send-software-usage-stats=true",
                                       "org.gnome.desktop.privacy report-technical-problems=true",
                                       "org.gnome.desktop.privacy send-software-usage-stats=false",
                                       "org.gnome.desktop.privacy report-technical-problems=false",
                                   }));

    // A key with no opposite value cannot be switched off from its default, and nothing is written.
    const auto jpeg = tweak("screenshotJPEG");
    EXPECT_TRUE(Tweaks::isOnByDefault(jpeg));
    EXPECT_FALSE(Tweaks::canSwitchOff(jpeg));
    const auto refused = Tweaks::set(jpeg, false);
    EXPECT_FALSE(refused.written);
    EXPECT_EQ(refused.why,
              "Save screenshots as JPEG is the desktop's default, and this desktop has no value that turns it off.");
    EXPECT_EQ(settings().writes().size(), 4u);
}

// Where no program that reads a tweak's keys runs, writing them changes nothing: the tweak is
// unavailable with the reason, even with its schema installed.
TEST_F(TweakOperations, ATweakIsOfferedOnlyOnTheDesktopsWhoseProgramsReadIt) {
    installEveryKey();
    const std::map<std::string, std::map<std::string, std::string>> sessions{
        {"GNOME", {{"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}, {"XDG_SESSION_TYPE", "wayland"}}},
        {"KDE", {{"XDG_CURRENT_DESKTOP", "KDE"}, {"XDG_SESSION_TYPE", "wayland"}}},
        {"Xfce", {{"XDG_CURRENT_DESKTOP", "XFCE"}, {"XDG_SESSION_TYPE", "x11"}}},
        {"openbox", {{"DESKTOP_SESSION", "openbox"}, {"XDG_SESSION_TYPE", "x11"}}},
        {"sway", {{"SWAYSOCK", "/run/user/1000/sway-ipc.sock"}, {"WAYLAND_DISPLAY", "wayland-1"}}},
    };
    const std::string offered;
    const auto only = [](const std::string& who, const std::string& session) {
        return "Only " + who + " reads this; this session runs " + session + ".";
    };
    const auto screenshots = [](const std::string& session) {
        return "Only GNOME Screenshot reads this, and outside GNOME it works only on X11; this session runs " +
               session + " on Wayland.";
    };
    struct Row {
        const char* id;
        std::map<std::string, std::string> reasons;  // by session; empty: offered
    };
    const std::vector<Row> table{
        {"showHiddenFiles",
         {{"GNOME", offered}, {"KDE", offered}, {"Xfce", offered}, {"openbox", offered}, {"sway", offered}}},
        {"sortFoldersFirst",
         {{"GNOME", offered}, {"KDE", offered}, {"Xfce", offered}, {"openbox", offered}, {"sway", offered}}},
        {"instantDock",
         {{"GNOME", offered},
          {"KDE", only("GNOME's dock", "KDE Plasma")},
          {"Xfce", only("GNOME's dock", "Xfce")},
          {"openbox", only("GNOME's dock", "Openbox")},
          {"sway", only("GNOME's dock", "sway")}}},
        {"runningAppsOnly",
         {{"GNOME", offered},
          {"KDE", only("GNOME's dock", "KDE Plasma")},
          {"Xfce", only("GNOME's dock", "Xfce")},
          {"openbox", only("GNOME's dock", "Openbox")},
          {"sway", only("GNOME's dock", "sway")}}},
        {"noEdgeDragTiling",
         {{"GNOME", offered},
          {"KDE", only("GNOME's window manager", "KDE Plasma")},
          {"Xfce", only("GNOME's window manager", "Xfce")},
          {"openbox", only("GNOME's window manager", "Openbox")},
          {"sway", only("GNOME's window manager", "sway")}}},
        {"screenshotJPEG",
         {{"GNOME", offered},
          {"KDE", screenshots("KDE Plasma")},
          {"Xfce", offered},
          {"openbox", offered},
          {"sway", screenshots("sway")}}},
        {"noSiriSharingOrAds",
         {{"GNOME", offered},
          {"KDE", only("GNOME", "KDE Plasma")},
          {"Xfce", only("GNOME", "Xfce")},
          {"openbox", only("GNOME", "Openbox")},
          {"sway", only("GNOME", "sway")}}},
    };
    std::size_t mapped = 0;
    for (const auto& each : Tweaks::all()) mapped += each.settings.empty() ? 0 : 1;
    ASSERT_EQ(table.size(), mapped) << "every tweak with keys has its row";

    for (const auto& [session, environment] : sessions) {
        runIn(environment);
        for (const auto& row : table) {
            const auto each = tweak(row.id);
            const auto& reason = row.reasons.at(session);
            const auto expected = reason.empty() ? std::nullopt : std::optional(reason);
            EXPECT_EQ(Tweaks::unavailableReason(each), expected) << row.id << " on " << session;
            // Switching on writes only where it is read, and says why not elsewhere.
            const auto before = settings().writes().size();
            const TweakOutcome wanted = reason.empty() ? TweakOutcome{} : TweakOutcome{false, reason};
            EXPECT_EQ(Tweaks::set(each, true), wanted) << row.id << " on " << session;
            EXPECT_EQ(settings().writes().size() > before, reason.empty()) << row.id << " on " << session;
            EXPECT_EQ(Tweaks::isOn(each), reason.empty()) << row.id << " on " << session;
            if (reason.empty()) {
                ASSERT_EQ(Tweaks::set(each, false), TweakOutcome{}) << row.id;
            }
        }
    }
}

// A key already holding the on-value (set by hand, or under GNOME before) counts for nothing on a
// desktop that does not read it: not on, not exported, and a restore skips it with a note.
TEST_F(TweakOperations, OnADesktopThatDoesNotReadItATweakIsNeverOnAndARestoreSkipsIt) {
    installEveryKey();
    ASSERT_TRUE(settings().set("org.gnome.mutter", "edge-tiling", "false"));
    const auto tiling = tweak("noEdgeDragTiling");
    ASSERT_TRUE(Tweaks::isApplied(tiling)) << "GNOME reads it";

    runIn({{"XDG_CURRENT_DESKTOP", "XFCE"}, {"XDG_SESSION_TYPE", "x11"}});
    EXPECT_FALSE(Tweaks::isOn(tiling));
    EXPECT_FALSE(Tweaks::isApplied(tiling));
    const auto writes = settings().writes().size();
    const Tweaks::AppliedTweaks skipped{1, false};
    EXPECT_EQ(Tweaks::applyAll({tweak("showHiddenFiles"), tiling}), skipped);
    EXPECT_EQ(settings().writes().size(), writes + 2) << "the file chooser's two keys, not mutter's";
    EXPECT_NE(notes().find("[tweak] noEdgeDragTiling is unavailable here: Only GNOME's window manager reads this; "
                           "this session runs Xfce."),
              std::string::npos);
}

}  // namespace
}  // namespace pellory
