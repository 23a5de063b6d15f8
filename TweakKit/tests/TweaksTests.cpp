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
    platform::SimDesktopConfig& config() { return sim.desktopConfig(); }
    // KDE's and Xfce's stores read as a switch coming on screen reads them.
    void readStores() {
        platform::testing::ManualWork work;
        platform::Answers reads(Tweaks::queue());
        Tweaks::read(reads);
        work.runAll();
        loop.runUntilIdle();
    }
    // A flip of the switch, once its work has run.
    TweakOutcome change(const Tweak& each, bool on) {
        platform::testing::ManualWork work;
        platform::Answers writes(Tweaks::queue());
        std::optional<TweakOutcome> outcome;
        Tweaks::setAndConfirm(writes, each, on, [&](TweakOutcome done) { outcome = std::move(done); });
        work.runAll();
        loop.runUntilIdle();
        EXPECT_TRUE(outcome) << each.id << ": no answer";
        return outcome.value_or(TweakOutcome{false, "no answer"});
    }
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

// Each session switches a tweak through its own desktop's store (GNOME's and GTK's programs
// GSettings, Xfce xfconf, KDE its configuration), and switching back leaves each store holding
// exactly what it held before; where nothing of the session reads a tweak, the reason names this
// session's desktop and never another.
TEST_F(TweakOperations, EachSessionSwitchesTheSettingsItsOwnDesktopReadsAndRestoresThem) {
    installEveryKey();
    const std::map<std::string, std::map<std::string, std::string>> sessions{
        {"GNOME", {{"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}, {"XDG_SESSION_TYPE", "wayland"}}},
        {"KDE", {{"XDG_CURRENT_DESKTOP", "KDE"}, {"XDG_SESSION_TYPE", "wayland"}}},
        {"Xfce", {{"XDG_CURRENT_DESKTOP", "XFCE"}, {"XDG_SESSION_TYPE", "x11"}}},
        {"openbox", {{"DESKTOP_SESSION", "openbox"}, {"XDG_SESSION_TYPE", "x11"}}},
        {"sway", {{"SWAYSOCK", "/run/user/1000/sway-ipc.sock"}, {"WAYLAND_DISPLAY", "wayland-1"}}},
    };
    const auto none = [](const std::string& desktop) { return "Pellory has no switch for this on " + desktop + "."; };
    const std::string dialogs = "kdeglobals [KFileDialog Settings] ";
    struct Expected {
        std::string reason;                  // empty: offered
        bool gsettings = false;              // GSettings keys are written
        std::vector<std::string> ownWrites;  // the desktop's own store, switching the tweak and back
    };
    const auto offered = [](bool gsettings, std::vector<std::string> own = {}) {
        return Expected{"", gsettings, std::move(own)};
    };
    const auto unavailable = [](std::string reason) { return Expected{std::move(reason), false, {}}; };
    struct Row {
        const char* id;
        std::map<std::string, Expected> sessions;
    };
    const std::vector<Row> table{
        {"showHiddenFiles",
         {{"GNOME", offered(true)},
          {"KDE", offered(true, {dialogs + "Show hidden files=true", dialogs + "Show hidden files removed"})},
          {"Xfce", offered(true, {"thunar /last-show-hidden=true", "thunar /last-show-hidden removed"})},
          {"openbox", offered(true)},
          {"sway", offered(true)}}},
        // KDE's and Xfce's own keys are on by their programs' defaults: only GTK's are written.
        {"sortFoldersFirst",
         {{"GNOME", offered(true)},
          {"KDE", offered(true)},
          {"Xfce", offered(true)},
          {"openbox", offered(true)},
          {"sway", offered(true)}}},
        {"showStatusBar",
         {{"GNOME", unavailable("GNOME Files has no setting for this.")},
          {"KDE", unavailable(none("KDE Plasma"))},
          // On by Thunar's default: switched off, then on again.
          {"Xfce", offered(false, {"thunar /last-statusbar-visible=false", "thunar /last-statusbar-visible removed"})},
          {"openbox", unavailable(none("Openbox"))},
          {"sway", unavailable(none("sway"))}}},
        {"noEdgeDragTiling",
         {{"GNOME", offered(true)},
          {"KDE", offered(false, {"kwinrc [Windows] ElectricBorderMaximize=false",
                                  "kwinrc [Windows] ElectricBorderTiling=false",
                                  "kwinrc [Windows] ElectricBorderMaximize removed",
                                  "kwinrc [Windows] ElectricBorderTiling removed"})},
          {"Xfce", offered(false, {"xfwm4 /general/tile_on_move=false", "xfwm4 /general/tile_on_move removed"})},
          {"openbox", unavailable("Openbox never tiles a window dragged to an edge.")},
          {"sway", unavailable("sway tiles every window itself; dragging one to an edge does not snap it.")}}},
        {"instantDock",
         {{"GNOME", offered(true)},
          {"KDE", unavailable(none("KDE Plasma"))},
          {"Xfce", unavailable(none("Xfce"))},
          {"openbox", unavailable(none("Openbox"))},
          {"sway", unavailable(none("sway"))}}},
        {"screenshotJPEG",
         {{"GNOME", offered(true)},
          {"KDE", unavailable(none("KDE Plasma"))},
          {"Xfce", offered(true)},
          {"openbox", offered(true)},
          {"sway", unavailable(none("sway"))}}},
        {"fixedSpaceOrder",
         {{"GNOME", unavailable("GNOME keeps its workspaces in a fixed order already.")},
          {"KDE", unavailable("KDE Plasma keeps its virtual desktops in a fixed order already.")},
          {"Xfce", unavailable("Xfce keeps its workspaces in a fixed order already.")},
          {"openbox", unavailable("Openbox keeps its desktops in a fixed order already.")},
          {"sway", unavailable("sway keeps its workspaces in the order of their names already.")}}},
    };

    for (const auto& [session, environment] : sessions) {
        runIn(environment);
        readStores();
        for (const auto& row : table) {
            const auto each = tweak(row.id);
            const auto& expected = row.sessions.at(session);
            const auto reason = expected.reason.empty() ? std::nullopt : std::optional(expected.reason);
            EXPECT_EQ(Tweaks::unavailableReason(each), reason) << row.id << " on " << session;
            const auto gsettingsBefore = settings().writes().size();
            const auto ownBefore = config().writes().size();
            const bool wasOn = Tweaks::isOn(each);
            const TweakOutcome wanted = reason ? TweakOutcome{false, reason} : TweakOutcome{};
            EXPECT_EQ(change(each, !wasOn), wanted) << row.id << " on " << session;
            EXPECT_EQ(settings().writes().size() > gsettingsBefore, expected.gsettings) << row.id << " on " << session;
            if (!reason) {
                EXPECT_EQ(Tweaks::isOn(each), !wasOn) << row.id << " on " << session;
                ASSERT_EQ(change(each, wasOn), TweakOutcome{}) << row.id << " on " << session;
                EXPECT_EQ(Tweaks::isOn(each), wasOn) << row.id << " on " << session;
            }
            const auto own = config().writes();
            EXPECT_EQ(std::vector(own.begin() + static_cast<std::ptrdiff_t>(ownBefore), own.end()), expected.ownWrites)
                << row.id << " on " << session;
            if (reason) continue;
            // Back as it was: a key that was absent is absent again.
            for (const auto& setting : each.configSettings)
                EXPECT_EQ(config().held(setting.key), std::nullopt) << setting.key.name() << " on " << session;
        }
        if (session == "GNOME") continue;
        for (const auto& each : Tweaks::all()) {
            const auto why = Tweaks::unavailableReason(each).value_or("");
            EXPECT_EQ(why.find("GNOME"), std::string::npos) << each.id << " on " << session << ": " << why;
        }
    }
    // The desktop hears of every change to its keys.
    EXPECT_EQ(config().announced().size(), config().writes().size());
}

TEST_F(TweakOperations, ADesktopStoreThatCannotBeReadOrWrittenSaysWhyAndTheSwitchShowsWhatItHolds) {
    runIn({{"XDG_CURRENT_DESKTOP", "XFCE"}, {"XDG_SESSION_TYPE", "x11"}});
    const auto hidden = tweak("showHiddenFiles");
    EXPECT_EQ(Tweaks::unavailableReason(hidden), "Pellory is still reading Xfce's settings.");
    const platform::DesktopConfigKey thunar{platform::DesktopConfigStore::xfconf, "thunar", "", "/last-show-hidden"};
    // Set in Thunar itself, as Thunar writes it.
    config().hold(thunar, "TRUE");
    readStores();
    EXPECT_TRUE(Tweaks::isOn(hidden));
    EXPECT_TRUE(Tweaks::isApplied(hidden));

    config().failNextWrite(thunar, "xfconf-query could not change thunar /last-show-hidden: the channel is locked.");
    EXPECT_EQ(change(hidden, false),
              (TweakOutcome{false, "xfconf-query could not change thunar /last-show-hidden: the channel is locked."}));
    EXPECT_TRUE(Tweaks::isOn(hidden));
    EXPECT_NE(notes().find("[tweak] showHiddenFiles was not reverted by the settings store: xfconf-query"),
              std::string::npos);

    config().dropNextWrite(thunar);
    EXPECT_EQ(change(hidden, false),
              (TweakOutcome{false, "Xfce did not keep the change, so Show hidden files is still on."}));
    EXPECT_EQ(change(hidden, false), TweakOutcome{});
    EXPECT_EQ(config().held(thunar), std::nullopt);

    config().removeTool(platform::DesktopConfigStore::xfconf);
    readStores();
    EXPECT_EQ(Tweaks::unavailableReason(hidden), "xfconf-query is not installed, so Xfce's settings cannot be read.");
    EXPECT_FALSE(Tweaks::isOn(hidden));
}

// A key already holding the on-value (set by hand, or under GNOME before) counts for nothing on a
// desktop that does not read it: not on, not exported, and a restore skips it with a note.
TEST_F(TweakOperations, OnADesktopThatDoesNotReadItATweakIsNeverOnAndARestoreSkipsIt) {
    installEveryKey();
    ASSERT_TRUE(settings().set("org.gnome.mutter", "edge-tiling", "false"));
    ASSERT_TRUE(settings().set("org.gnome.shell.extensions.dash-to-dock", "show-favorites", "false"));
    const auto tiling = tweak("noEdgeDragTiling");
    const auto favourites = tweak("runningAppsOnly");
    ASSERT_TRUE(Tweaks::isApplied(tiling)) << "GNOME reads it";

    runIn({{"XDG_CURRENT_DESKTOP", "XFCE"}, {"XDG_SESSION_TYPE", "x11"}});
    readStores();
    EXPECT_FALSE(Tweaks::isOn(favourites));
    EXPECT_FALSE(Tweaks::isApplied(favourites));
    // Xfce's own window manager tiles on move unless told otherwise: mutter's key says nothing here.
    EXPECT_FALSE(Tweaks::isOn(tiling));
    const auto writes = settings().writes().size();
    const Tweaks::AppliedTweaks skipped{1, false};
    EXPECT_EQ(Tweaks::applyAll({tweak("showHiddenFiles"), favourites}), skipped);
    EXPECT_EQ(settings().writes().size(), writes + 2) << "the file chooser's two keys, not the dock's";
    EXPECT_NE(notes().find("[tweak] runningAppsOnly is unavailable here: Pellory has no switch for this on Xfce."),
              std::string::npos);
}

}  // namespace
}  // namespace pellory
