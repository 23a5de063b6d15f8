#include <gtest/gtest.h>

#include <set>

#include "CoreKit/logs/DiagnosticLog.h"
#include "PlatformKit/defaults/Defaults.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/process/ProcessStartTime.h"
#include "PlatformKit/sim/SimWorld.h"
#include "PlatformKit/testing/RunningProcess.h"
#include "PlatformKit/testing/TemporaryHome.h"
#include "TweakKit/Tweaks.h"

namespace pellory {
namespace {

using platform::PropertyValue;
using platform::SimWorld;
using platform::testing::TemporaryHome;

class TweakOperations : public ::testing::Test {
protected:
    platform::ManualMainLoop loop;
    TemporaryHome home;
    DiagnosticLog log{home.path() / "logs"};
    SimWorld world;
    SimWorld::Installation installation = world.installAll();
    std::vector<platform::ProcessID> forced;
    std::set<platform::ProcessID> survivesForce;

    void SetUp() override {
        // Programs of the sim world stand in for the targets: the file manager (opened
        // again by us) and a dock that its session starts again by itself.
        auto programs = [](RestartTarget target) -> std::vector<std::string> {
            if (target == RestartTarget::finder) return {"sim.files"};
            if (target == RestartTarget::dock) return {"sim.dock"};
            return {};
        };
        auto force = [this](platform::ProcessID pid, std::optional<std::int64_t>) {
            forced.push_back(pid);
            if (!survivesForce.contains(pid)) world.quitApp(pid);
            return true;
        };
        Tweaks::install(std::make_shared<TweakHost>(&log, programs, force));
        world.installApp("sim.files", "Files", platform::URL::fileURL("/usr/share/applications/sim.files.desktop"));
    }
    void TearDown() override { Tweaks::install(nullptr); }

    std::string notes() {
        log.flush();
        return log.contents();
    }
    static Tweak tweak(std::string_view id) { return *Tweaks::tweak(id); }
    static std::optional<PropertyValue> stored(const std::string& domain, const std::string& key) {
        platform::Defaults defaults(domain);
        defaults.reloadFromDisk();
        return defaults.object(key);
    }
    std::vector<SimWorld::WorkspaceRequest> requests() { return world.workspaceRequests(); }
    std::size_t count(auto predicate) {
        std::size_t n = 0;
        for (const auto& request : requests()) n += std::visit(predicate, request) ? 1 : 0;
        return n;
    }
    std::size_t terminations() {
        return count([](const auto& r) { return std::is_same_v<std::decay_t<decltype(r)>, SimWorld::Terminated>; });
    }
    std::size_t launches() {
        return count([](const auto& r) { return std::is_same_v<std::decay_t<decltype(r)>, SimWorld::Launched>; });
    }
};

TEST_F(TweakOperations, SwitchingOffRemovesTheKeysAndNeedsNoProgram) {
    platform::Defaults("NSGlobalDomain").set("NSDocumentSaveNewDocumentsToCloud", false);
    const auto icloud = tweak("noICloudByDefault");
    EXPECT_TRUE(Tweaks::isOn(icloud));
    std::optional<TweakOutcome> outcome;
    Tweaks::set(icloud, false, [&](TweakOutcome o) { outcome = o; });
    ASSERT_TRUE(outcome);  // at once: nothing to wait for
    EXPECT_TRUE(outcome->isDone());
    EXPECT_EQ(outcome->relaunch, std::nullopt);
    EXPECT_EQ(stored("NSGlobalDomain", "NSDocumentSaveNewDocumentsToCloud"), std::nullopt);
    EXPECT_FALSE(Tweaks::isOn(icloud));
    EXPECT_NE(notes().find("[tweak] noICloudByDefault reverted"), std::string::npos);
    EXPECT_TRUE(requests().empty());
}

TEST_F(TweakOperations, InstantDockQuitsWritesRealZerosAndWatchesForTheDock) {
    auto dock = world.addApp("sim.dock", "Dock");
    std::optional<TweakOutcome> outcome;
    Tweaks::set(tweak("instantDock"), true, [&](TweakOutcome o) { outcome = o; });
    EXPECT_EQ(terminations(), 1u);
    // Nothing is written before the quit has finished.
    EXPECT_EQ(stored("com.apple.dock", "autohide-delay"), std::nullopt);
    loop.advance(platform::seconds(0.5));
    EXPECT_EQ(stored("com.apple.dock", "autohide-delay"), PropertyValue(0.0));
    EXPECT_EQ(stored("com.apple.dock", "autohide-time-modifier"), PropertyValue(0.0));
    EXPECT_FALSE(outcome);
    world.addApp("sim.dock", "Dock");  // the session starts it again
    loop.advance(platform::seconds(0.25));
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, (TweakOutcome{true, RelaunchOutcome::cameBack}));
    EXPECT_TRUE(forced.empty());
    EXPECT_FALSE(world.isRunning(dock.pid()));
    EXPECT_NE(notes().find("[tweak] instantDock applied"), std::string::npos);
    EXPECT_NE(notes().find("[tweak] the Dock came back"), std::string::npos);

    // Off removes both keys rather than writing some other value.
    outcome.reset();
    Tweaks::set(tweak("instantDock"), false, [&](TweakOutcome o) { outcome = o; });
    loop.advance(platform::seconds(0.5));
    world.addApp("sim.dock", "Dock");
    loop.advance(platform::seconds(0.25));
    ASSERT_TRUE(outcome);
    EXPECT_EQ(stored("com.apple.dock", "autohide-delay"), std::nullopt);
    EXPECT_EQ(stored("com.apple.dock", "autohide-time-modifier"), std::nullopt);
}

TEST_F(TweakOperations, ADockThatStaysAwayIsGivenUpAtTheTwelfthWait) {
    world.addApp("sim.dock", "Dock");
    std::optional<RelaunchOutcome> outcome;
    Tweaks::restart(RestartTarget::dock, [&](RelaunchOutcome o) { outcome = o; });
    loop.advance(platform::seconds(0.5 + 11 * 0.25));
    EXPECT_FALSE(outcome);
    loop.advance(platform::seconds(0.25));
    EXPECT_EQ(outcome, RelaunchOutcome::didNotComeBack);
    EXPECT_NE(notes().find("[tweak] the Dock did not come back"), std::string::npos);
}

TEST_F(TweakOperations, FinderIsOpenedAgainOrTheFailureSaysWhy) {
    world.addApp("sim.files", "Files");
    std::optional<RelaunchOutcome> outcome;
    Tweaks::restart(RestartTarget::finder, [&](RelaunchOutcome o) { outcome = o; });
    loop.advance(platform::seconds(0.5));
    EXPECT_EQ(outcome, RelaunchOutcome::cameBack);
    EXPECT_EQ(launches(), 1u);
    EXPECT_TRUE(Tweaks::isRunning(RestartTarget::finder));
    EXPECT_NE(notes().find("[tweak] relaunched the file manager"), std::string::npos);

    world.setLaunchError("sim.files", "no display");
    outcome.reset();
    Tweaks::restart(RestartTarget::finder, [&](RelaunchOutcome o) { outcome = o; });
    loop.advance(platform::seconds(0.5));
    EXPECT_EQ(outcome, RelaunchOutcome::didNotComeBack);
    EXPECT_NE(notes().find("[tweak] could not relaunch the file manager: "), std::string::npos);
}

TEST_F(TweakOperations, ATargetThatDoesNotRunHereIsSimulated) {
    for (auto target : {RestartTarget::finder, RestartTarget::powerChime, RestartTarget::windowManager}) {
        std::optional<RelaunchOutcome> outcome;
        Tweaks::restart(target, [&](RelaunchOutcome o) { outcome = o; });
        loop.runUntilIdle();
        EXPECT_EQ(outcome, RelaunchOutcome::notRunningHere) << rawValue(target);
    }
    EXPECT_TRUE(requests().empty());
    EXPECT_NE(notes().find("[tweak] the charging chime is not running here; relaunch simulated"), std::string::npos);
    // The live table gives the file manager target to the installed file managers and nothing to the desktop's own
    // parts.
    EXPECT_FALSE(TweakHost::linuxPrograms(RestartTarget::finder).empty());
    EXPECT_TRUE(TweakHost::linuxPrograms(RestartTarget::systemUIServer).empty());
}

TEST_F(TweakOperations, OnlyTheInstancesStillThereAreForcedAndOneThatStaysIsAWarning) {
    auto polite = world.addApp("sim.files", "Files");
    auto stubborn = world.addApp("sim.files", "Files");
    stubborn.setRefusesTermination(true);
    std::optional<TweakOutcome> outcome;
    Tweaks::set(tweak("showHiddenFiles"), true, [&](TweakOutcome o) { outcome = o; });
    EXPECT_EQ(terminations(), 2u);
    loop.advance(platform::seconds(0.5));
    EXPECT_EQ(forced, (std::vector<platform::ProcessID>{stubborn.pid()}));
    loop.advance(platform::seconds(0.5));
    EXPECT_EQ(*outcome, (TweakOutcome{true, RelaunchOutcome::cameBack}));
    EXPECT_FALSE(world.isRunning(polite.pid()));

    // One that outlives the forced quit keeps the old preferences: reported, never done.
    auto immovable = world.addApp("sim.files", "Files");
    immovable.setRefusesTermination(true);
    survivesForce.insert(immovable.pid());
    for (const auto& app : world.workspace()->runningApplications("sim.files"))
        if (app.processIdentifier != immovable.pid()) world.quitApp(app.processIdentifier);
    outcome.reset();
    Tweaks::set(tweak("showPathBar"), true, [&](TweakOutcome o) { outcome = o; });
    loop.advance(platform::seconds(1));
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->relaunch, RelaunchOutcome::wouldNotQuit);
    EXPECT_FALSE(outcome->isDone());
    EXPECT_NE(notes().find("[tweak] the file manager would not quit"), std::string::npos);
}

TEST_F(TweakOperations, ApplyAllRestartsEachTargetOnceAndCountsEveryTweak) {
    std::optional<std::pair<std::size_t, bool>> result;
    Tweaks::applyAll({}, [&](std::size_t n, bool ok) { result = {n, ok}; });
    EXPECT_EQ(result, (std::pair<std::size_t, bool>{0, true}));
    EXPECT_EQ(notes().find("applied"), std::string::npos);

    world.addApp("sim.files", "Files");
    platform::Defaults("com.apple.finder").set("AppleShowAllFiles", true);  // already on: written again
    result.reset();
    Tweaks::applyAll({tweak("showHiddenFiles"), tweak("showPathBar"), tweak("noICloudByDefault")},
                     [&](std::size_t n, bool ok) {
                         result = {n, ok};
                     });
    loop.advance(platform::seconds(0.5));
    EXPECT_EQ(result, (std::pair<std::size_t, bool>{3, true}));
    EXPECT_EQ(terminations(), 1u);
    EXPECT_EQ(launches(), 1u);
    const auto text = notes();
    for (const auto* id : {"showHiddenFiles", "showPathBar", "noICloudByDefault"})
        EXPECT_NE(text.find(std::string("[tweak] ") + id + " applied"), std::string::npos) << id;
    EXPECT_TRUE(Tweaks::isOn(tweak("showPathBar")));
}

TEST_F(TweakOperations, OperationsOnOneTargetRunOneAfterAnother) {
    world.addApp("sim.files", "Files");
    std::vector<std::string> order;
    Tweaks::restart(RestartTarget::finder, [&](RelaunchOutcome) { order.push_back("first"); });
    Tweaks::set(tweak("showStatusBar"), true, [&](TweakOutcome) { order.push_back("second"); });
    // The second has not quit anything yet: the first still owns the file manager.
    EXPECT_EQ(terminations(), 1u);
    EXPECT_EQ(stored("com.apple.finder", "ShowStatusBar"), std::nullopt);
    loop.advance(platform::seconds(0.5));
    EXPECT_EQ(order, (std::vector<std::string>{"first"}));
    EXPECT_EQ(terminations(), 2u);  // the reopened file manager is quit in its turn
    loop.advance(platform::seconds(0.5));
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(launches(), 2u);
}

TEST_F(TweakOperations, ARefusedWriteIsAWarningAndReadsBackOff) {
    // The store cannot make its folder: every write fails.
    const auto folder = home.path() / ".config" / "pellory" / "preferences";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder.parent_path());
    platform::testing::writeFixtureFile(folder, "not a folder");
    std::optional<TweakOutcome> outcome;
    Tweaks::set(tweak("noICloudByDefault"), true, [&](TweakOutcome o) { outcome = o; });
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->written);
    EXPECT_FALSE(outcome->isDone());
    EXPECT_FALSE(Tweaks::isOn(tweak("noICloudByDefault")));
    EXPECT_NE(notes().find("[tweak] noICloudByDefault could not be applied"), std::string::npos);
}

TEST_F(TweakOperations, IsOnStopsAtTheFirstMismatchAndReadBoolIsLenient) {
    const auto siri = tweak("noSiriSharingOrAds");
    platform::Defaults assistant("com.apple.assistant.support");
    assistant.set("Siri Data Sharing Opt-In Status", 2);
    EXPECT_FALSE(Tweaks::isOn(siri));  // the second key is absent
    platform::Defaults("com.apple.AdLib").set("allowApplePersonalizedAdvertising", "no");
    EXPECT_TRUE(Tweaks::isOn(siri));
    assistant.set("Siri Data Sharing Opt-In Status", "2");
    EXPECT_TRUE(Tweaks::isOn(siri));
    assistant.remove("Siri Data Sharing Opt-In Status");
    EXPECT_FALSE(Tweaks::isOn(siri));

    struct Case {
        std::optional<PropertyValue> stored;
        bool fallback;
        bool expected;
    };
    const std::vector<Case> cases{
        {PropertyValue("No"), true, false},
        {PropertyValue("maybe"), true, true},
        {PropertyValue("maybe"), false, false},
        {PropertyValue("TRUE"), false, true},
        {PropertyValue(std::int64_t{3}), false, true},
        {PropertyValue(0.0), true, false},
        {std::nullopt, true, true},
        {PropertyValue(platform::Bytes{1}), false, false},
    };
    platform::Defaults domain("com.example.reader");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        if (cases[i].stored)
            domain.set("flag", *cases[i].stored);
        else
            domain.remove("flag");
        EXPECT_EQ(Tweaks::readBool("flag", "com.example.reader", cases[i].fallback), cases[i].expected) << i;
    }
}

}  // namespace
}  // namespace pellory

namespace pellory {
namespace {

TEST(LiveForceTerminate, EndsOnlyTheProcessThatStartedWhenItWasSeen) {
    // A child that waits forever whatever its standard input is, so only the kill can end it.
    platform::testing::RunningProcess child("/bin/sh", {"-c", "echo ready; exec tail -f /dev/null"}, {});
    ASSERT_TRUE(child.waitForOutput("ready"));
    const auto started = platform::processStartTime(child.pid());
    ASSERT_TRUE(started);
    // Another start time is another process behind a reused pid: left alone.
    EXPECT_FALSE(TweakHost::liveForceTerminate(child.pid(), *started + 1));
    EXPECT_FALSE(TweakHost::liveForceTerminate(child.pid(), std::nullopt));
    EXPECT_TRUE(TweakHost::liveForceTerminate(child.pid(), started));
    const auto exit = child.waitForExit();
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->signal, 9);
}

}  // namespace
}  // namespace pellory
