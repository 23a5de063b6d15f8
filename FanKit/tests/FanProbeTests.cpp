// The fan probe against the real helper, run as a child over its own simulated fans; the probe
// reads this process's simulated fans for its own SMC lines.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "FanKit/FanProbe.h"
#include "FanKit/tests/HelperStandIns.h"
#include "PlatformKit/codeidentity/ExecutableFile.h"
#include "PlatformKit/fans/SimSMC.h"
#include "PlatformKit/fans/SimTemperatureSensors.h"
#include "signing/CodeIdentity.h"
#include "signing/PeerChecks.h"

namespace pellory {
namespace {

namespace fs = std::filesystem;
using platform::ServiceStatus;
using testing::HelperProcess;
using testing::StandInHelper;

struct ProbeRig {
    fs::path folder;
    std::shared_ptr<platform::SimSMC> smc = std::make_shared<platform::SimSMC>();
    std::shared_ptr<platform::SimTemperatureSensors> sensors = std::make_shared<platform::SimTemperatureSensors>();
    std::string out;
    int seconds = 0;
    FanProbe::Setup setup;

    ProbeRig() {
        char pattern[] = "/tmp/fanprobe-XXXXXX";
        folder = ::mkdtemp(pattern);
        fs::permissions(folder, fs::perms::owner_all);
        smc->setFans({{1200, 6000, 1200, 1250, 0}, {1200, 6000, 1200, 1250, 0}});
        sensors->set({"sim/core0", "core 0"}, 61.5);
        setup.line = [this](std::string_view text) { (out += text) += '\n'; };
        setup.version = "1.0";
        setup.build = "1";
        setup.transport = [this] { return smc; };
        setup.sensors = sensors;
        setup.helperStatus = [] { return platform::ServiceState{ServiceStatus::enabled, std::nullopt}; };
        setup.bundle = FanHelperBundle{"", PELLORY_FAN_HELPER, "1"};
        setup.clientOptions = [this](const FanHelperBundle& bundle) {
            return FanHelperClient::Options{
                folder / "fanhelper.sock",
                PeerChecks::serverRunning(::geteuid(), {CodeIdentity::cdHash(bundle.helperURL), std::nullopt},
                                          "the fan helper")};
        };
        setup.waitASecond = [this] { ++seconds; };
    }
    ~ProbeRig() { fs::remove_all(folder); }
    bool says(const std::string& text) const { return out.find(text) != std::string::npos; }
};

TEST(FanProbeTest, ABoostLastsBetweenOneAndSixtyWholeSeconds) {
    const struct {
        double requested;
        int seconds;
    } cases[] = {{0, 1},
                 {-5, 1},
                 {0.4, 1},
                 {600, 60},
                 {2.5, 3},
                 {2.4, 2},
                 {std::numeric_limits<double>::infinity(), 10},
                 {std::nan(""), 10}};
    for (const auto& c : cases) EXPECT_EQ(FanProbe::boostLength(c.requested), c.seconds) << c.requested;
}

TEST(FanProbeTest, TheReadOnlyProbeGreetsThisCopysHelperAndChangesNothing) {
    ProbeRig rig;
    HelperProcess helper(rig.folder);
    ASSERT_TRUE(helper.waitFor("listens at"));
    rig.smc->setKey("F1Dl", "ui8 ", {2});  // the controller estimated this fan's maximum
    EXPECT_EQ(FanProbe::run(rig.setup, std::nullopt, false), 0);
    EXPECT_TRUE(rig.says("Pellory fan probe\n"));
    EXPECT_TRUE(rig.says("version        : 1.0 (1)\n"));
    EXPECT_TRUE(rig.says("Fans           : 2, mode key F<n>md (0 automatic, 1 manual, 3 system)\n"));
    EXPECT_TRUE(rig.says("  fan 0  Ac  1200  Mn  1200  Mx  6000  Tg  1250  mode 0\n"));
    EXPECT_TRUE(rig.says("  fan 1  Ac  1200  Mn  1200  Mx  6000  Tg  1250  mode 0  estimated Mx\n"));
    EXPECT_TRUE(rig.says("Die sensors    : 1 plausible, hottest 61.5 \u00b0C\n"));
    EXPECT_TRUE(rig.says("Fan helper     : ready (systemd starts it when Pellory connects)\n"));
    EXPECT_TRUE(rig.says("(this copy's)\n"));
    EXPECT_TRUE(rig.says("helper status  : idle, controlling no, request none, 1 client\n"));
    EXPECT_TRUE(rig.says("                 let go: nothing recorded since this helper last took the fans\n"));
    EXPECT_FALSE(rig.says("Asking for Max"));
}

TEST(FanProbeTest, ATimedMaxBoostIsHandedBackAndReadBack) {
    ProbeRig rig;
    HelperProcess helper(rig.folder);
    ASSERT_TRUE(helper.waitFor("listens at"));
    EXPECT_EQ(FanProbe::run(rig.setup, 2.4, false), 0) << rig.out;
    EXPECT_TRUE(rig.says("Asking for Max for 2 s over one connection\u2026\n  accepted, helper boosting\n[1s]\n"));
    EXPECT_TRUE(rig.says("[2s]\n"));
    EXPECT_TRUE(rig.says("Handing back\u2026\nhelper status  : idle, controlling no, request none"));
    EXPECT_TRUE(rig.says("\u2713 Every fan reads automatic (0) or system (3) again.\n"));
    EXPECT_EQ(rig.seconds, 3);  // two of boost, one before the fans read back
}

TEST(FanProbeTest, ReleasingHandsBackEveryManualFanAndReadsBackOnce) {
    ProbeRig rig;
    HelperProcess helper(rig.folder);
    ASSERT_TRUE(helper.waitFor("listens at"));
    const int status = FanProbe::run(rig.setup, std::nullopt, true);
    EXPECT_TRUE(rig.says("This is what \u201cHand Back Anyway\u2026\u201d sends. It parks each fan on the\n"));
    EXPECT_TRUE(rig.says("wrote          : park then mode 0 on fan "));
    EXPECT_TRUE(rig.says("read back:\n"));
    EXPECT_EQ(status, rig.says("                 handed back") ? 0 : 1) << rig.out;
}

TEST(FanProbeTest, WithoutAReachableHelperTheProbeSaysWhyAndExitsByWhatWasAsked) {
    const struct {
        const char* name;
        bool bundle;
        platform::ServiceState status;
        std::optional<double> boost;
        std::string says;
        int exitStatus;
        std::filesystem::path helper = PELLORY_FAN_HELPER;
    } cases[] = {
        {"no helper in this copy",
         false,
         {ServiceStatus::enabled, std::nullopt},
         std::nullopt,
         "\u2192 This copy carries no fan helper:",
         0},
        {"no helper in this copy, boost asked",
         false,
         {ServiceStatus::enabled, std::nullopt},
         5.0,
         "\u2192 This copy carries no fan helper:",
         1},
        {"not installed",
         true,
         {ServiceStatus::notRegistered, std::nullopt},
         std::nullopt,
         "Fan helper     : not known to systemd (the first boost chosen in the app switches it on, with an "
         "administrator's password)\nbundled helper : build 1, hash ",
         0},
        {"not switched on, boost asked",
         true,
         {ServiceStatus::requiresApproval, std::nullopt},
         5.0,
         "Fan helper     : installed, switched off (the first boost chosen in the app switches it on, with an "
         "administrator's password)\nbundled helper : build 1, hash ",
         1},
        {"stopped, boost asked",
         true,
         {ServiceStatus::requiresApproval, "stopped: it exited with status 70"},
         5.0,
         "Fan helper     : installed, but it stopped: it exited with status 70\nbundled helper : build 1, hash ",
         1},
        {"stopped, in a build folder",
         true,
         {ServiceStatus::requiresApproval, "stopped: it exited with status 70"},
         std::nullopt,
         "\u2192 The helper is not ready, and this copy cannot switch it on: only a copy\n  installed in /usr or "
         "/opt can, and this one runs from " +
             std::filesystem::path(PELLORY_FAN_HELPER).parent_path().string() + ".\n",
         0},
        {"stopped, installed",
         true,
         {ServiceStatus::requiresApproval, "stopped: it exited with status 70"},
         std::nullopt,
         "\u2192 The helper is not ready. Choose Boost 25%, Boost 50% or Max in the app to\n  switch it on; "
         "this probe never switches it on.\n",
         0,
         "/opt/pellory/libexec/pellory/PelloryFanHelper"},
        {"enabled but not answering",
         true,
         {ServiceStatus::enabled, std::nullopt},
         std::nullopt,
         "helper hello   : FAILED \u2014 The fan helper is not available to this copy of Pellory.\n",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProbeRig rig;
        if (!c.bundle)
            rig.setup.bundle.reset();
        else
            rig.setup.bundle->helperURL = c.helper;
        rig.setup.helperStatus = [&c] { return c.status; };
        EXPECT_EQ(FanProbe::run(rig.setup, c.boost, false), c.exitStatus);
        EXPECT_TRUE(rig.says(c.says)) << rig.out;
        EXPECT_FALSE(rig.says("Asking for Max"));
        // A boost asked for and not tried ends with the reason.
        EXPECT_EQ(rig.says("\u2717 No boost was tried: "), c.boost.has_value() && c.exitStatus == 1) << rig.out;
    }
}

// A machine that shows no fan (none in its hardware monitors, or no fan controller at all) has
// nothing to boost: the probe says so, never advises a boost the app does not offer there, and a
// boost asked for fails with that reason.
TEST(FanProbeTest, WithoutFansTheProbeSaysThereIsNothingToBoostAndWhy) {
    const struct {
        const char* name;
        bool controller;
        std::optional<double> boost;
        bool release;
        int exitStatus;
    } cases[] = {
        {"no fans", true, std::nullopt, false, 0},
        {"no fans, boost asked", true, 5.0, false, 1},
        {"no fans, release asked", true, std::nullopt, true, 0},
        {"no fan controller", false, std::nullopt, false, 0},
        {"no fan controller, boost asked", false, 5.0, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProbeRig rig;
        rig.smc->setFans({});
        if (!c.controller) rig.smc->failOpen(platform::SMCOpenFailure{.serviceUnavailable = true});
        bool askedTheHelper = false;
        rig.setup.helperStatus = [&askedTheHelper] {
            askedTheHelper = true;
            return platform::ServiceState{ServiceStatus::requiresApproval, std::nullopt};
        };
        EXPECT_EQ(FanProbe::run(rig.setup, c.boost, c.release), c.exitStatus);
        EXPECT_TRUE(rig.says(c.controller ? "Fans           : none\n"
                                          : "Fans           : none \u2014 This computer has no fan controller that "
                                            "Pellory can read.\n"))
            << rig.out;
        EXPECT_TRUE(
            rig.says("\u2192 This computer shows Pellory no fan, so there is nothing to boost or hand back, "
                     "and the\n  app offers no fan speed here.\n"))
            << rig.out;
        EXPECT_EQ(rig.says("\u2717 No boost was tried: there is no fan to run faster.\n"), c.boost.has_value())
            << rig.out;
        EXPECT_FALSE(rig.says("Choose Boost")) << rig.out;
        EXPECT_FALSE(rig.says("fan call record")) << rig.out;
        // Which helper this copy carries, and its state, are still told: the install's checks read them.
        EXPECT_TRUE(rig.says("bundled helper : build 1, hash ")) << rig.out;
        EXPECT_TRUE(askedTheHelper);
    }
}

TEST(FanProbeTest, AFailedBoostCallIsStillFollowedByAHandBack) {
    ProbeRig rig;
    StandInHelper helper(rig.folder);
    helper.cdhash = CodeIdentity::cdHash(PELLORY_FAN_HELPER);
    helper.instead = [](const FanHelperCall& call) -> std::optional<std::string> {
        if (call.selector == FanHelperSelector::apply) return std::string("not a record");
        return std::nullopt;
    };
    rig.setup.clientOptions = [&rig](const FanHelperBundle&) {
        return FanHelperClient::Options{
            rig.folder / "fanhelper.sock",
            PeerChecks::serverRunning(::geteuid(), {CodeIdentity::ownCDHash(), std::nullopt}, "the fan helper")};
    };
    EXPECT_EQ(FanProbe::run(rig.setup, 5.0, false), 1);
    EXPECT_TRUE(rig.says("  FAILED \u2014 The fan helper's answer could not be read.\n\nHanding back\u2026\n"))
        << rig.out;
    EXPECT_EQ(helper.seen().back(), FanHelperSelector::handBack);
    EXPECT_EQ(rig.seconds, 0);
}

}  // namespace
}  // namespace pellory
