// The fan controller over a sim service for the helper's unit, and end to end against the real
// helper, run as a child over simulated fans.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "CoreKit/logs/DiagnosticLog.h"
#include "FanKit/DaemonInstaller.h"
#include "FanKit/FanMonitor.h"
#include "FanKit/FanController.h"
#include "FanKit/tests/HelperStandIns.h"
#include "PlatformKit/codeidentity/ExecutableFile.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/dispatch/WorkQueue.h"
#include "PlatformKit/testing/ManualWork.h"
#include "PlatformKit/testing/TemporaryHome.h"
#include "signing/CodeIdentity.h"
#include "signing/PeerChecks.h"

namespace pellory {
namespace FanJudgments {
void PrintTo(const State& state, std::ostream* out) {
    *out << title(state) << (state.text.empty() ? "" : ": ") << state.text;
}
}  // namespace FanJudgments
namespace {

namespace fs = std::filesystem;
using platform::ServiceStatus;
using testing::HelperProcess;
using testing::StandInHelper;
using State = FanController::State;
using Kind = State::Kind;

struct Rig {
    platform::ManualMainLoop loop;
    platform::testing::TemporaryHome home;
    fs::path folder;
    DiagnosticLog log{home.path() / "log"};
    std::shared_ptr<platform::SimSystemService> service = std::make_shared<platform::SimSystemService>();
    std::optional<bool> hasFans = true;
    std::optional<bool> manualFans = false;
    std::vector<std::pair<std::string, std::optional<std::string>>> notices;
    FanController::HelperHello helperHello;
    bool onlyFromAdministratorsFolder = false;
    std::shared_ptr<FanController> controller;

    Rig() {
        char pattern[] = "/tmp/fancontroller-XXXXXX";
        folder = ::mkdtemp(pattern);
        fs::permissions(folder, fs::perms::owner_all);
    }
    ~Rig() {
        controller.reset();
        settle();
        fs::remove_all(folder);
    }

    void make(bool withBundle = true, fs::path helper = PELLORY_FAN_HELPER, std::string build = "1") {
        std::optional<FanHelperBundle> bundle;
        if (withBundle) bundle = FanHelperBundle{"", std::move(helper), std::move(build)};
        FanController::Options options;
        options.log = &log;
        options.onlyFromAdministratorsFolder = onlyFromAdministratorsFolder;
        options.clientOptions = [this](const FanHelperBundle& b) {
            return FanHelperClient::Options{
                folder / "fanhelper.sock",
                PeerChecks::serverRunning(::geteuid(), {CodeIdentity::cdHash(b.helperURL), std::nullopt},
                                          "the fan helper")};
        };
        controller = FanController::make(
            std::make_shared<DaemonInstaller>(service), bundle, [this] { return hasFans; },
            [this] { return manualFans; }, helperHello, std::move(options));
        controller->onNotice = [this](const std::string& title, const std::optional<std::string>& detail) {
            notices.emplace_back(title, detail);
        };
        // The first read of the helper's service runs off the main thread.
        settle();
    }

    // Runs what the controller handed to other threads and the main queue until nothing moves:
    // a read of the service off the main thread is one more round before a helper call.
    void settle() {
        for (int i = 0; i < 20; ++i) {
            platform::testing::waitForAllWork();  // the service, the fans and the helper's calls
            if (loop.runUntilIdle() == 0 && i >= 2) break;
        }
    }
    // Settles and moves time on a quarter second at a time until `done` holds (at most `limit`).
    bool until(const std::function<bool()>& done, double limit = 30) {
        for (double elapsed = 0; elapsed <= limit; elapsed += 0.25) {
            settle();
            if (done()) return true;
            loop.advance(platform::seconds(0.25));
        }
        return false;
    }
    std::string notes() {
        log.flush();
        return log.contents();
    }
};

void expectHandedBack(const FanController& controller) {
    ASSERT_TRUE(controller.status());
    const auto& status = *controller.status();
    EXPECT_FALSE(status.controlling);
    ASSERT_EQ(status.fans.size(), 2u);
    for (const auto& fan : status.fans) EXPECT_EQ(fan.mode, 0);
    ASSERT_TRUE(status.lastRelease);
    EXPECT_EQ(status.lastRelease->fans, (std::vector<std::int64_t>{0, 1}));
}

TEST(FanControllerTest, AFreshControllerReadsItsStateFromTheRegistration) {
    const struct {
        bool bundle;
        ServiceStatus status;
        State expected;
    } cases[] = {
        {false, ServiceStatus::enabled, State::of(Kind::onlyInInstalledApp)},
        {true, ServiceStatus::enabled, State::of(Kind::ready)},
        {true, ServiceStatus::requiresApproval, State::of(Kind::needsApproval)},
        {true, ServiceStatus::notFound, State::of(Kind::notInstalled)},
        {true, ServiceStatus::notRegistered, State::of(Kind::notInstalled)},
        {true, static_cast<ServiceStatus>(9),
         State::unavailable("The system reported a state for the fan helper that this version does not know.")},
    };
    for (const auto& c : cases) {
        Rig rig;
        rig.service->setStatus(c.status);
        rig.make(c.bundle);
        EXPECT_EQ(rig.controller->state(), c.expected) << static_cast<int>(c.status);
        EXPECT_EQ(rig.service->registerCalls(), 0);
    }
}

TEST(FanControllerTest, ACopyWithoutTheHelperStaysOnAutoAndWarnsOncePerBoostChoice) {
    Rig rig;
    rig.make(false);
    rig.controller->select(FanPreset::boost25);
    rig.settle();
    EXPECT_EQ(rig.controller->preset(), FanPreset::automatic);
    EXPECT_EQ(rig.controller->lastBoost(), FanPreset::boost25);
    EXPECT_FALSE(rig.controller->canBoost());
    EXPECT_EQ(rig.controller->stateTitle(), "Not in this copy");
    ASSERT_EQ(rig.notices.size(), 1u);
    EXPECT_EQ(rig.notices[0].first, "Boost is not in this copy");
    rig.controller->select(FanPreset::automatic);
    rig.controller->handBackFans();
    rig.controller->refresh();
    rig.settle();
    EXPECT_EQ(rig.notices.size(), 1u);
    EXPECT_EQ(rig.controller->state(), State::of(Kind::onlyInInstalledApp));
}

// pkexec runs the copy's own pellory-services as root, so a copy the user can change (a build
// folder) is refused before any password prompt, in the words the network filter uses.
TEST(FanControllerTest, ACopyOutsideAnAdministratorsFolderIsRefusedBeforeAnyPasswordPrompt) {
    const std::string refusal =
        "Pellory installs its fan helper only from a copy in /usr or /opt, where only an administrator can change "
        "it. Move Pellory there and try again.";
    const struct {
        const char* name;
        std::function<void(FanController&)> ask;
    } asks[] = {
        {"a boost", [](FanController& controller) { controller.select(FanPreset::boost50); }},
        {"a reinstall", [](FanController& controller) { controller.reinstallHelper(); }},
        {"showing where it is allowed", [](FanController& controller) { controller.openLoginItems(); }},
    };
    for (const auto& ask : asks) {
        SCOPED_TRACE(ask.name);
        Rig rig;
        rig.onlyFromAdministratorsFolder = true;
        rig.service->setStatus(ServiceStatus::requiresApproval);
        rig.make();
        ask.ask(*rig.controller);
        rig.settle();
        EXPECT_EQ(rig.service->registerCalls(), 0);
        EXPECT_EQ(rig.service->unregisterCalls(), 0);
        EXPECT_EQ(rig.service->approvalsOpened(), 0);
        EXPECT_EQ(rig.controller->state(), State::unavailable(refusal));
        EXPECT_EQ(rig.controller->preset(), FanPreset::automatic);
    }
    Rig refused;
    refused.onlyFromAdministratorsFolder = true;
    refused.make();
    refused.controller->select(FanPreset::max);
    refused.settle();
    EXPECT_EQ(refused.controller->lastRefusal(),
              (std::optional<FanController::Refusal>{{FanController::RefusalStep::install, refusal}}));
    ASSERT_EQ(refused.notices.size(), 1u);
    EXPECT_EQ(refused.notices[0].second, refusal);

    // An installed copy is asked for the password as before.
    Rig installed;
    installed.onlyFromAdministratorsFolder = true;
    installed.make(true, "/usr/libexec/pellory/PelloryFanHelper");
    installed.controller->select(FanPreset::boost50);
    ASSERT_TRUE(installed.until([&] { return installed.service->registerCalls() == 1; }));
}

TEST(FanControllerTest, RefreshWaitsForATransientRegistrationToSettle) {
    Rig rig;
    rig.service->setStatus(ServiceStatus::enabled);
    rig.make();
    const struct {
        std::vector<ServiceStatus> reads;
        State expected;
        double wait;
    } cases[] = {
        // The status the platform reports right after registering, then the settled one
        // (the refresh's read first, then the settling reads).
        {{ServiceStatus::notRegistered, ServiceStatus::notRegistered, ServiceStatus::notRegistered,
          ServiceStatus::notRegistered, ServiceStatus::requiresApproval},
         State::of(Kind::needsApproval),
         1.0},
        {std::vector<ServiceStatus>(10, ServiceStatus::notFound), State::of(Kind::notInstalled),
         FanController::statusSettleWindow},
    };
    for (const auto& c : cases) {
        rig.service->setStatus(ServiceStatus::enabled);
        rig.controller->refresh();
        rig.settle();
        ASSERT_EQ(rig.controller->state(), State::of(Kind::ready));
        rig.service->queueStatuses(c.reads);
        rig.controller->refresh();
        rig.settle();
        // Each read answers off the main thread before the next is due.
        for (double elapsed = 0.25; elapsed < c.wait; elapsed += 0.25) {
            rig.loop.advance(platform::seconds(0.25));
            rig.settle();
        }
        EXPECT_EQ(rig.controller->state(), State::of(Kind::ready));
        rig.loop.advance(platform::seconds(0.25));
        rig.settle();
        EXPECT_EQ(rig.controller->state(), c.expected);
        rig.service->setStatus(ServiceStatus::enabled);
    }
}

TEST(FanControllerTest, ARefreshWhileOneReadsAddsNoRead) {
    Rig rig;
    rig.service->setStatus(ServiceStatus::enabled);
    rig.make();
    const int reads = rig.service->statusReads();
    rig.controller->refresh();
    rig.controller->refresh();  // the menu opened twice: one read under way is enough
    EXPECT_EQ(rig.controller->state(), State::of(Kind::ready));
    rig.settle();
    EXPECT_EQ(rig.service->statusReads(), reads + 1);
    EXPECT_EQ(rig.controller->state(), State::of(Kind::ready));
}

TEST(FanControllerTest, AHelperThatStoppedReadsAsStoppedWithItsReason) {
    Rig rig;
    rig.service->setState({ServiceStatus::requiresApproval, "stopped: it crashed (signal SEGV)"});
    rig.make();
    EXPECT_EQ(rig.controller->state(),
              (State{Kind::needsApproval, "The fan helper stopped: it crashed (signal SEGV)."}));
    EXPECT_EQ(rig.controller->stateTitle(), "Stopped");
    EXPECT_EQ(rig.controller->explanation(),
              "The fan helper stopped: it crashed (signal SEGV). Choosing Boost 25%, Boost 50% or Max switches it on "
              "again, with an administrator's password.");
    rig.service->setStatus(ServiceStatus::enabled);
    rig.controller->refresh();
    rig.settle();
    EXPECT_EQ(rig.controller->state(), State::of(Kind::ready));
}

TEST(FanControllerTest, ANoFansComputerRefusesABoostAndKeepsAuto) {
    Rig rig;
    rig.hasFans = false;
    rig.service->setStatus(ServiceStatus::enabled);
    rig.make();
    rig.controller->select(FanPreset::boost25);
    ASSERT_TRUE(rig.until([&] { return rig.controller->lastRefusal().has_value(); }));
    EXPECT_EQ(rig.controller->preset(), FanPreset::automatic);
    EXPECT_EQ(rig.controller->lastRefusal()->step, FanController::RefusalStep::fans);
    ASSERT_EQ(rig.notices.size(), 1u);
    EXPECT_EQ(rig.notices[0], (std::pair<std::string, std::optional<std::string>>{
                                  "Boost did not start", "No fans were found in the kernel's hardware monitors."}));
    EXPECT_NE(
        rig.notes().find("boost did not start \u2014 fans: No fans were found in the kernel's hardware monitors."),
        std::string::npos);
    EXPECT_EQ(rig.service->registerCalls(), 0);
}

TEST(FanControllerTest, ACancelledPasswordLeavesTheHelperUninstalledAndTheNextBoostAsksAgain) {
    Rig rig;
    rig.service->queueRegisterOutcomes(
        {{std::unexpected(platform::ServiceError::cancelled()), ServiceStatus::notRegistered},
         {std::unexpected(platform::ServiceError::cancelled()), ServiceStatus::notRegistered}});
    rig.make();
    for (int attempt = 1; attempt <= 2; ++attempt) {
        rig.controller->select(FanPreset::max);
        ASSERT_TRUE(rig.until([&] { return rig.controller->lastRefusal().has_value(); }));
        EXPECT_EQ(rig.service->registerCalls(), attempt);
        EXPECT_EQ(rig.controller->state(), State::of(Kind::notInstalled));
        EXPECT_EQ(rig.controller->preset(), FanPreset::automatic);
        EXPECT_EQ(*rig.controller->lastRefusal(),
                  (FanController::Refusal{FanController::RefusalStep::install,
                                          "Installing the fan helper was cancelled, so the fans stay on automatic."}));
    }
}

TEST(FanControllerTest, ABoostThatNeedsApprovalWaitsForItAndTimesOutAfterTwoMinutes) {
    for (const bool allowed : {true, false}) {
        SCOPED_TRACE(allowed ? "allowed" : "never allowed");
        Rig rig;
        HelperProcess helper(rig.folder);
        ASSERT_TRUE(helper.waitFor("listens at"));
        rig.service->queueRegisterOutcomes({{{}, ServiceStatus::requiresApproval}});
        rig.make();
        rig.controller->select(FanPreset::boost50);
        ASSERT_TRUE(rig.until([&] { return rig.controller->state().kind == Kind::needsApproval; }));
        EXPECT_EQ(rig.controller->preset(), FanPreset::boost50);
        EXPECT_EQ(rig.service->approvalsOpened(), 1);
        ASSERT_EQ(rig.notices.size(), 1u);
        EXPECT_EQ(rig.notices[0].first, "Allow Pellory's fan helper");
        EXPECT_NE(rig.notes().find("registered the fan helper \u2014 now Waiting for approval"), std::string::npos);
        // Choosing the boost again while the wait runs shows nothing new.
        rig.controller->select(FanPreset::boost50);
        rig.settle();
        EXPECT_EQ(rig.notices.size(), 1u);
        EXPECT_EQ(rig.service->approvalsOpened(), 1);
        if (allowed) {
            rig.loop.advance(platform::seconds(30));
            rig.service->setStatus(ServiceStatus::enabled);
            ASSERT_TRUE(rig.until([&] { return rig.controller->state().kind == Kind::boosting; }));
            EXPECT_EQ(rig.controller->preset(), FanPreset::boost50);
            EXPECT_FALSE(rig.controller->lastRefusal());
        } else {
            ASSERT_TRUE(rig.until([&] { return rig.controller->preset() == FanPreset::automatic; },
                                  FanController::approvalPollLimit + 5));
            EXPECT_EQ(rig.notices.back().first, "Fans left on automatic");
            EXPECT_EQ(rig.controller->state(), State::of(Kind::needsApproval));
        }
    }
}

TEST(FanControllerTest, APresetBoostsTheRealHelperAndAutoHandsTheFansBack) {
    Rig rig;
    HelperProcess helper(rig.folder);
    ASSERT_TRUE(helper.waitFor("listens at"));
    rig.service->setStatus(ServiceStatus::enabled);
    rig.make();

    rig.controller->select(FanPreset::max);
    ASSERT_TRUE(rig.until([&] { return rig.controller->state().kind == Kind::boosting; }));
    EXPECT_EQ(rig.controller->activityTitle(false), "Max");
    EXPECT_TRUE(rig.controller->isControllingFans());
    ASSERT_TRUE(helper.waitFor("The simulated fans run at 6000 6000 rpm."));
    const auto notes = rig.notes();
    EXPECT_NE(notes.find("asked the fan helper for Max"), std::string::npos);
    EXPECT_NE(notes.find("the fan helper took the fans for Max"), std::string::npos);

    rig.controller->select(FanPreset::automatic);
    ASSERT_TRUE(rig.until([&] { return rig.controller->state().kind == Kind::ready; }));
    expectHandedBack(*rig.controller);
    EXPECT_EQ(rig.controller->activityTitle(false), "Auto");
    EXPECT_TRUE(rig.notices.empty());
}

TEST(FanControllerTest, QuittingMidBoostHandsTheFansBack) {
    Rig rig;
    HelperProcess helper(rig.folder);
    ASSERT_TRUE(helper.waitFor("listens at"));
    rig.service->setStatus(ServiceStatus::enabled);
    rig.make();
    rig.controller->select(FanPreset::boost25);
    ASSERT_TRUE(rig.until([&] { return rig.controller->state().kind == Kind::boosting; }));
    rig.controller.reset();
    rig.settle();
    EXPECT_TRUE(helper.waitFor("handed the fans back"));
}

TEST(FanControllerTest, AnIdleConnectionClosesAfterAMinuteButTheLastStatusStays) {
    Rig rig;
    HelperProcess helper(rig.folder);
    ASSERT_TRUE(helper.waitFor("listens at"));
    rig.service->setStatus(ServiceStatus::enabled);
    rig.make();
    rig.controller->select(FanPreset::boost50);
    ASSERT_TRUE(rig.until([&] { return rig.controller->state().kind == Kind::boosting; }));
    rig.controller->select(FanPreset::automatic);
    ASSERT_TRUE(rig.until([&] { return rig.controller->state().kind == Kind::ready; }));
    expectHandedBack(*rig.controller);
    // Nothing to do for a minute: the connection goes, the status that judges a hand-back stays.
    rig.loop.advance(platform::seconds(FanController::idleDisconnect));
    rig.settle();
    EXPECT_TRUE(rig.controller->status());
    EXPECT_EQ(rig.controller->state(), State::of(Kind::ready));
    // The next boost opens a fresh connection and proves the helper again.
    rig.controller->select(FanPreset::boost25);
    ASSERT_TRUE(rig.until([&] { return rig.controller->state().kind == Kind::boosting; }));
}

TEST(FanControllerTest, AHelperOfAnotherCopyIsAskedToStepAsideUnlessItCameWithALaterBuild) {
    const auto self = platform::ownExecutablePath().value();
    const auto own = CodeIdentity::cdHash(self).value();
    const struct {
        const char* name;
        std::string helperBuild;
        State expected;
        bool asksToExit;
    } cases[] = {
        {"a later build", "120",
         State::needsReinstall("The fan helper on this computer came with a later version of Pellory (build 120). "
                               "Use that version, or reinstall the helper from this one."),
         false},
        {"an older build", "100", State::of(Kind::boosting), true},
        {"the same build", "118", State::of(Kind::boosting), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        StandInHelper helper(rig.folder);
        helper.cdhash = "0123456789abcdef";
        helper.cdhashAfterExit = own;
        helper.build = c.helperBuild;
        rig.service->setStatus(ServiceStatus::enabled);
        rig.make(true, self, "118");
        rig.controller->select(FanPreset::boost50);
        ASSERT_TRUE(rig.until(
            [&] { return rig.controller->state() == c.expected || rig.controller->lastRefusal().has_value(); }));
        EXPECT_EQ(rig.controller->state(), c.expected);
        const auto calls = helper.seen();
        EXPECT_EQ(std::ranges::count(calls, FanHelperSelector::exitForUpdate), c.asksToExit ? 1 : 0);
        EXPECT_NE(rig.notes().find("the running fan helper (build " + c.helperBuild +
                                   ") is not this copy's; asking it to step aside"),
                  std::string::npos);
        if (!c.asksToExit) {
            EXPECT_EQ(rig.controller->preset(), FanPreset::automatic);
            EXPECT_EQ(rig.controller->lastRefusal()->step, FanController::RefusalStep::helperIdentity);
        }
    }
}

TEST(FanControllerTest, AHelperThatDoesNotAnswerTheBoostStopsItAndLeavesTheConnectionOpen) {
    const auto self = platform::ownExecutablePath().value();
    Rig rig;
    StandInHelper helper(rig.folder);
    helper.cdhash = CodeIdentity::cdHash(self);
    helper.hold = {FanHelperSelector::apply};
    rig.service->setStatus(ServiceStatus::enabled);
    rig.make(true, self);
    rig.controller->select(FanPreset::max);
    // The hello is answered at once; the boost follows a quarter second later and is held, so
    // nothing here may wait for the call in flight.
    ASSERT_TRUE(rig.until([&] { return helper.seen().size() == 1; }));
    rig.loop.advance(platform::seconds(FanController::minimumCallSpacing));
    helper.waitForCalls(2);
    EXPECT_EQ(helper.seen().back(), FanHelperSelector::apply);
    EXPECT_TRUE(rig.controller->requesting());
    EXPECT_EQ(rig.controller->activityTitle(false), "Max, starting\u2026");
    rig.loop.advance(platform::seconds(FanHelperClient::settleDeadline - 0.1));
    EXPECT_FALSE(rig.controller->lastRefusal());
    rig.loop.advance(platform::seconds(0.1));
    rig.settle();
    ASSERT_TRUE(rig.controller->lastRefusal());
    EXPECT_EQ(*rig.controller->lastRefusal(),
              (FanController::Refusal{FanController::RefusalStep::call, "The fan helper did not answer."}));
    EXPECT_EQ(rig.notices.back().first, "Boost stopped");
    EXPECT_EQ(rig.controller->preset(), FanPreset::automatic);
    EXPECT_FALSE(rig.controller->requesting());
    EXPECT_NE(rig.notes().find("boost did not start \u2014 call: The fan helper did not answer."), std::string::npos);
    // With Auto chosen the next pass takes the request back over the same connection.
    EXPECT_EQ(helper.seen().back(), FanHelperSelector::handBack);
    EXPECT_EQ(rig.controller->state(), State::of(Kind::ready));
}

TEST(FanControllerTest, AHelperThatStopsMidBoostEndsItWithAWarning) {
    const auto self = platform::ownExecutablePath().value();
    Rig rig;
    StandInHelper helper(rig.folder);
    helper.cdhash = CodeIdentity::cdHash(self);
    rig.service->setStatus(ServiceStatus::enabled);
    rig.make(true, self);
    rig.controller->select(FanPreset::max);
    ASSERT_TRUE(rig.until([&] { return rig.controller->state().kind == Kind::boosting; }));
    {
        std::lock_guard lock(helper.mutex);
        helper.hold = {FanHelperSelector::status};
    }
    // The status poll is under way when the helper goes away after answering.
    const auto before = helper.seen().size();
    rig.loop.advance(platform::seconds(FanController::statusPollInterval));
    helper.waitForCalls(before + 1);
    helper.server.reset();
    rig.settle();
    const std::string text = "The fan helper stopped unexpectedly and handed the fans back to the system.";
    EXPECT_EQ(rig.controller->preset(), FanPreset::automatic);
    EXPECT_EQ(rig.controller->notice(), text);
    EXPECT_EQ(*rig.controller->lastRefusal(), (FanController::Refusal{FanController::RefusalStep::interruption, text}));
    ASSERT_FALSE(rig.notices.empty());
    EXPECT_EQ(rig.notices.front(),
              (std::pair<std::string, std::optional<std::string>>{"Fans back to automatic", text}));
    EXPECT_EQ(rig.notices.size(), 1u);
    EXPECT_NE(rig.notes().find("boost ended \u2014 interruption: " + text), std::string::npos);
}

TEST(FanControllerTest, HandingBackOnRequestReleasesThroughTheHelperAndSaysSo) {
    const auto self = platform::ownExecutablePath().value();
    const struct {
        bool anyway;
        FanHelperSelector call;
        std::string notice;
        std::string note;
    } cases[] = {
        {false, FanHelperSelector::releaseFans, "Pellory handed the fans back to the system.",
         "handed back fan 0 on request"},
        {true, FanHelperSelector::releaseUnrecordedFans,
         "Pellory handed the fans back to the system. If another app is still running, it may set them again.",
         "handed back fan 0 on request (override)"},
    };
    for (const auto& c : cases) {
        Rig rig;
        StandInHelper helper(rig.folder);
        helper.cdhash = CodeIdentity::cdHash(self);
        rig.service->setStatus(ServiceStatus::enabled);
        rig.make(true, self);
        rig.controller->select(FanPreset::boost25);
        ASSERT_TRUE(rig.until([&] { return rig.controller->state().kind == Kind::boosting; }));
        if (c.anyway)
            rig.controller->handBackFansAnyway();
        else
            rig.controller->handBackFans();
        ASSERT_TRUE(rig.until([&] { return rig.controller->notice().has_value(); }));
        EXPECT_EQ(rig.controller->notice(), c.notice);
        EXPECT_EQ(rig.notices.back(),
                  (std::pair<std::string, std::optional<std::string>>{"Fans back to automatic", c.notice}));
        const auto calls = helper.seen();
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ(calls[calls.size() - 2], FanHelperSelector::handBack);
        EXPECT_EQ(calls.back(), c.call);
        EXPECT_NE(rig.notes().find(c.note), std::string::npos);
        EXPECT_EQ(rig.controller->state(), State::of(Kind::ready));
    }
}

TEST(FanControllerTest, TheSharedJudgmentsOfTheController) {
    using Refusal = FanController::Refusal;
    using Step = FanController::RefusalStep;
    EXPECT_TRUE(FanController::announcesSafeHold(State::of(Kind::boosting), FanPreset::boost25));
    EXPECT_FALSE(FanController::announcesSafeHold(State::of(Kind::safeHold), FanPreset::boost25));
    EXPECT_FALSE(FanController::announcesSafeHold(State::of(Kind::boosting), FanPreset::automatic));
    EXPECT_TRUE(FanController::boostDisproves(Refusal{Step::approval, "x"}));
    EXPECT_FALSE(FanController::boostDisproves(Refusal{Step::helper, "x"}));
    EXPECT_FALSE(FanController::boostDisproves(std::nullopt));
    EXPECT_FALSE(FanController::notesTakeover(State::of(Kind::boosting), FanPreset::max, FanPreset::max));
    EXPECT_TRUE(FanController::notesTakeover(State::of(Kind::boosting), FanPreset::boost50, FanPreset::max));
    EXPECT_TRUE(FanController::notesTakeover(State::of(Kind::starting), FanPreset::max, FanPreset::max));
    EXPECT_TRUE(FanController::helloDisprovesStatus("ab", "ab"));
    EXPECT_FALSE(FanController::helloDisprovesStatus("ab", "cd"));
    EXPECT_FALSE(FanController::helloDisprovesStatus(std::nullopt, std::nullopt));

    const platform::WallTime asked{std::chrono::hours(1000)};
    FanRelease record;
    record.at = asked;
    EXPECT_EQ(FanController::release(record, asked), record);
    EXPECT_EQ(FanController::release(record, asked + std::chrono::milliseconds(1)), std::nullopt);
    EXPECT_EQ(FanController::release(record, std::nullopt), std::nullopt);

    FanHelperReply::Status status;
    status.fans = {{0, 3000, 1200, 6000, 3000, 1}, {1, 1200, 1200, 6000, 1200, 0}};
    status.setByPellory = std::vector<std::int64_t>{};
    EXPECT_TRUE(FanController::canHandBackAnyway(status));  // a manual fan nobody here set
    status.setByPellory = std::vector<std::int64_t>{0};
    EXPECT_FALSE(FanController::canHandBackAnyway(status));
    status.fans[0].mode = 0;
    EXPECT_FALSE(FanController::canHandBackAnyway(status));

    EXPECT_EQ(FanController::letGoNote(FanReason::fanFault, std::nullopt),
              "the fan helper let the fans go \u2014 reason fanFault; nothing recorded since this fan helper last "
              "took the fans");
    EXPECT_EQ(FanController::safeHoldNote(std::nullopt, std::nullopt),
              "the fan helper could not hand the fans back and is holding them on its safety curve \u2014 reason "
              "none given; nothing recorded since this fan helper last took the fans");
    EXPECT_EQ(FanController::statusSettleWindow, 2.0);
}

TEST(FanControllerTest, TheHelpersAnswerToABoostDecidesTheStateAndWhatTheUserIsTold) {
    const auto self = platform::ownExecutablePath().value();
    FanHelperReply::Status idle;
    idle.fans = {{0, 1200, 1200, 6000, 1200, 0}};
    idle.setByPellory = std::vector<std::int64_t>{};
    auto safeHold = idle;
    safeHold.state = FanHelperReply::Status::State::safeHold;
    safeHold.safeHold = true;
    safeHold.fans[0].mode = 1;
    using Notice = std::pair<std::string, std::optional<std::string>>;
    const struct {
        const char* name;
        FanHelperReply::ApplyResult answer;
        State expected;
        FanPreset presetAfter;
        std::optional<Notice> notice;
        std::string note;
        double wait;  // how long the answer takes to decide
    } cases[] = {
        {"safe hold",
         {true, std::nullopt, safeHold},
         State::of(Kind::safeHold),
         FanPreset::automatic,
         Notice{"Pellory's boost is off",
                "The fan helper is holding the fans on its safety curve after a failed hand-back."},
         "the fan helper could not hand the fans back and is holding them on its safety curve",
         0},
        {"another app",
         {false, FanReason::anotherApp, idle},
         State::of(Kind::anotherAppControls),
         FanPreset::automatic,
         Notice{"Boost did not start", "Another app has the fans under manual control."},
         "boost did not start \u2014 helper (anotherApp): Another app has the fans under manual control.",
         0},
        {"sleeping",
         {false, FanReason::sleeping, idle},
         State::of(Kind::starting),
         FanPreset::max,
         std::nullopt,
         "asked the fan helper for Max",
         0},
        {"accepted but never taken",
         {true, std::nullopt, idle},
         State::of(Kind::ready),
         FanPreset::automatic,
         Notice{"Boost did not start", "The fan helper did not take the fans."},
         "the fan helper did not take the fans \u2014 reason none given",
         FanController::startGrace},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        StandInHelper helper(rig.folder);
        helper.cdhash = CodeIdentity::cdHash(self);
        helper.instead = [&](const FanHelperCall& call) -> std::optional<std::string> {
            if (call.selector == FanHelperSelector::apply) return FanHelperReply::encode(c.answer);
            if (call.selector == FanHelperSelector::status) return FanHelperReply::encode(c.answer.status);
            return std::nullopt;
        };
        rig.service->setStatus(ServiceStatus::enabled);
        rig.make(true, self);
        rig.controller->select(FanPreset::max);
        ASSERT_TRUE(rig.until([&] { return std::ranges::count(helper.seen(), FanHelperSelector::apply) > 0; }));
        if (c.wait > 0) {
            rig.settle();
            EXPECT_EQ(rig.controller->state(), State::of(Kind::starting));
            EXPECT_TRUE(rig.notices.empty());
        }
        ASSERT_TRUE(rig.until([&] { return rig.controller->state() == c.expected; }, c.wait + 6));
        EXPECT_EQ(rig.controller->preset(), c.presetAfter);
        if (c.notice) {
            ASSERT_FALSE(rig.notices.empty());
            EXPECT_EQ(rig.notices.front(), *c.notice);
        } else {
            EXPECT_TRUE(rig.notices.empty());
        }
        EXPECT_NE(rig.notes().find(c.note), std::string::npos);
    }
}

TEST(FanControllerTest, ReinstallingReplacesTheRegistrationUnlessFansAreOwed) {
    const auto failure = platform::ServiceError::failed("The system could not enable the service: it is masked.");
    using Outcome = platform::SimSystemService::RegisterOutcome;
    const struct {
        const char* name;
        std::vector<Outcome> outcomes;
        int registrations;
        State expected;
        std::string note;
    } cases[] = {
        {"first time", {}, 1, State::of(Kind::ready), "reinstalled the fan helper \u2014 now Ready"},
        {"at the fourth attempt",
         {{std::unexpected(failure), ServiceStatus::notRegistered},
          {{}, ServiceStatus::notRegistered},
          {std::unexpected(failure), ServiceStatus::notRegistered}},
         4,
         State::of(Kind::ready),
         "reinstalled the fan helper \u2014 now Ready"},
        {"never", std::vector<Outcome>(4, Outcome{std::unexpected(failure), ServiceStatus::notRegistered}), 4,
         State::unavailable("The system did not reinstall the fan helper: " + failure.message),
         "fan helper reinstall \u2014 Unavailable"},
        // One password prompt declined ends it: no second prompt follows.
        {"the password is cancelled",
         {{std::unexpected(platform::ServiceError::cancelled()), ServiceStatus::notRegistered}},
         1,
         State::of(Kind::notInstalled),
         "fan helper reinstall \u2014 cancelled"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.service->setStatus(ServiceStatus::enabled);
        rig.service->queueRegisterOutcomes(c.outcomes);
        rig.make();
        rig.controller->reinstallHelper();
        ASSERT_TRUE(rig.until([&] { return rig.service->registerCalls() == c.registrations; }, 20));
        ASSERT_TRUE(rig.until([&] { return rig.notes().find(c.note) != std::string::npos; }, 10));
        EXPECT_EQ(rig.service->unregisterCalls(), 1);
        EXPECT_EQ(rig.controller->state(), c.expected);
        EXPECT_TRUE(rig.notices.empty());  // Auto is chosen: nothing is shown
    }

    // A helper that holds the fans is left in place.
    const auto self = platform::ownExecutablePath().value();
    Rig rig;
    StandInHelper helper(rig.folder);
    helper.cdhash = CodeIdentity::cdHash(self);
    helper.instead = [&helper](const FanHelperCall& call) -> std::optional<std::string> {
        if (call.selector != FanHelperSelector::status) return std::nullopt;
        // The helper still holds the boost asked for.
        const auto applied =
            FanHelperReply::decode<FanHelperReply::ApplyResult>(helper.answer(FanHelperCall::apply({0.5, false})));
        return FanHelperReply::encode(applied->status);
    };
    rig.service->setStatus(ServiceStatus::enabled);
    rig.make(true, self);
    rig.controller->select(FanPreset::boost50);
    ASSERT_TRUE(rig.until([&] { return rig.controller->state().kind == Kind::boosting; }));
    rig.controller->reinstallHelper();
    const std::string text =
        "The fan helper is holding the fans, so it was left in place. Try again once it has handed them back.";
    ASSERT_TRUE(rig.until([&] { return rig.controller->notice() == text; }));
    EXPECT_EQ(rig.service->unregisterCalls(), 0);
    EXPECT_EQ(rig.controller->state(), State::of(Kind::boosting));
    EXPECT_EQ(rig.controller->preset(), FanPreset::boost50);
}

TEST(FanControllerTest, ARegistrationLostSinceThisRunMadeItIsDisprovedOnlyByAHelperWithThisCopysHash) {
    const auto self = platform::ownExecutablePath().value();
    const auto own = CodeIdentity::cdHash(self);
    const std::string lost =
        "Pellory installed the fan helper earlier in this session and the system no longer has a record of it. "
        "Reinstall it from this copy, or quit and reopen Pellory.";
    const struct {
        const char* name;
        std::optional<std::string> answers;
        State expected;
    } cases[] = {
        {"the helper answers with this copy's hash", own, State::of(Kind::boosting)},
        {"another hash", std::string("0123"), State::needsReinstall(lost)},
        {"no answer", std::nullopt, State::needsReinstall(lost)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        StandInHelper helper(rig.folder);
        helper.cdhash = own;
        int hellos = 0;
        rig.helperHello = [&](std::function<void(std::optional<std::string>)> answer) {
            ++hellos;
            answer(c.answers);
        };
        rig.make(true, self);
        rig.controller->select(FanPreset::boost25);  // this run registers the helper
        ASSERT_TRUE(rig.until([&] { return rig.controller->state().kind == Kind::boosting; }));
        ASSERT_EQ(rig.service->registerCalls(), 1);
        rig.controller->select(FanPreset::automatic);
        ASSERT_TRUE(rig.until([&] { return rig.controller->state().kind == Kind::ready; }));

        rig.service->setStatus(ServiceStatus::notFound);
        rig.controller->select(FanPreset::boost25);
        ASSERT_TRUE(rig.until([&] { return rig.controller->state() == c.expected; }, 10));
        EXPECT_EQ(rig.service->registerCalls(), 1);  // never registered twice in one run
        EXPECT_EQ(hellos, 1);
        EXPECT_EQ(rig.notes().find("the fan helper answered with this copy's hash, so the status saying it is not "
                                   "installed is stale") != std::string::npos,
                  c.answers == own);
    }
}

// The last status outlives the connection, so fans this program set and could not hand back keep
// a reinstall away even after the idle disconnect.
TEST(FanControllerTest, AfterTheIdleDisconnectFansStillOwedKeepTheHelperInPlace) {
    const auto self = platform::ownExecutablePath().value();
    Rig rig;
    StandInHelper helper(rig.folder);
    helper.cdhash = CodeIdentity::cdHash(self);
    FanHelperReply::Status owed;
    owed.fans = {{0, 3000, 1200, 6000, 3000, 1}};
    owed.setByPellory = std::vector<std::int64_t>{0};
    helper.instead = [&owed](const FanHelperCall& call) -> std::optional<std::string> {
        switch (call.selector) {
        case FanHelperSelector::handBack:
        case FanHelperSelector::status: return FanHelperReply::encode(owed);
        case FanHelperSelector::releaseFans:
            return FanHelperReply::encode(FanHelperReply::ReleaseResult{false, {}, std::nullopt, owed, std::nullopt});
        default: return std::nullopt;
        }
    };
    rig.service->setStatus(ServiceStatus::enabled);
    rig.make(true, self);
    rig.controller->select(FanPreset::boost50);
    ASSERT_TRUE(rig.until([&] { return rig.controller->state().kind == Kind::boosting; }));
    rig.controller->select(FanPreset::automatic);
    const std::string stayed =
        "Another Pellory process is still asking for a boost, so the fans stayed where they are.";
    ASSERT_TRUE(rig.until([&] { return rig.controller->notice() == stayed; }));
    EXPECT_EQ(rig.controller->state(), State::of(Kind::pelloryHoldsFans));
    // The hand-back followed this process's own withdrawal: only its refusal is announced.
    EXPECT_EQ(rig.notices.back(),
              (std::pair<std::string, std::optional<std::string>>{"The fans are still not on automatic", stayed}));
    EXPECT_NE(rig.notes().find("hand-back refused \u2014 no reason"), std::string::npos);

    const auto callsBefore = helper.seen().size();
    rig.loop.advance(platform::seconds(FanController::idleDisconnect));
    rig.settle();
    EXPECT_EQ(rig.controller->state(), State::of(Kind::ready));  // read again from the registration
    EXPECT_TRUE(rig.controller->canHandBackFans());

    rig.controller->reinstallHelper();
    const std::string left =
        "The fan helper still has fans in manual mode, so it was left in place. Hand them back first, then reinstall "
        "it.";
    ASSERT_TRUE(rig.until([&] { return rig.controller->notice() == left; }));
    EXPECT_EQ(rig.service->unregisterCalls(), 0);
    EXPECT_EQ(rig.notices.back(),
              (std::pair<std::string, std::optional<std::string>>{"The fan helper was left in place", left}));
    EXPECT_EQ(helper.seen().size(), callsBefore);  // judged from the kept status: no new connection
}

TEST(FanControllerTest, WhileABoostIsChosenTheStatusIsReadEveryFiveSecondsAndAutoStopsIt) {
    const auto self = platform::ownExecutablePath().value();
    Rig rig;
    StandInHelper helper(rig.folder);
    helper.cdhash = CodeIdentity::cdHash(self);
    rig.service->setStatus(ServiceStatus::enabled);
    rig.make(true, self);
    rig.controller->select(FanPreset::boost50);
    ASSERT_TRUE(rig.until([&] { return rig.controller->state().kind == Kind::boosting; }));
    const auto reads = [&] { return std::ranges::count(helper.seen(), FanHelperSelector::status); };
    rig.settle();
    EXPECT_EQ(reads(), 0);
    for (int n = 1; n <= 3; ++n) {
        rig.loop.advance(platform::seconds(FanController::statusPollInterval - 0.01));
        rig.settle();
        EXPECT_EQ(reads(), n - 1);
        rig.loop.advance(platform::seconds(0.01));
        rig.settle();
        EXPECT_EQ(reads(), n);
    }
    rig.controller->select(FanPreset::automatic);
    ASSERT_TRUE(rig.until([&] { return rig.controller->state().kind == Kind::ready; }));
    const auto after = reads();
    rig.loop.advance(platform::seconds(4 * FanController::statusPollInterval));
    rig.settle();
    EXPECT_EQ(reads(), after);
}

TEST(FanControllerTest, AStatusReadAskedBeforeAReinstallNeverLeavesItNeedingReinstalling) {
    const auto self = platform::ownExecutablePath().value();
    const std::string lost =
        "Pellory installed the fan helper earlier in this session and the system no longer has a record of it. "
        "Reinstall it from this copy, or quit and reopen Pellory.";
    Rig rig;
    StandInHelper helper(rig.folder);
    helper.cdhash = CodeIdentity::cdHash(self);
    rig.helperHello = [](std::function<void(std::optional<std::string>)> answer) { answer(std::nullopt); };
    rig.make(true, self);
    rig.controller->select(FanPreset::boost25);
    ASSERT_TRUE(rig.until([&] { return rig.controller->state().kind == Kind::boosting; }));
    rig.controller->select(FanPreset::automatic);
    ASSERT_TRUE(rig.until([&] { return rig.controller->state().kind == Kind::ready; }));
    rig.service->setStatus(ServiceStatus::notFound);
    rig.controller->select(FanPreset::boost25);
    ASSERT_TRUE(rig.until([&] { return rig.controller->state() == State::needsReinstall(lost); }, 10));

    // The reads and changes of the service now wait for the test.
    platform::testing::ManualWork work;
    rig.controller->refresh();  // reads the lost registration
    rig.controller->reinstallHelper();
    const auto drain = [&] {
        for (int i = 0; i < 20; ++i) {
            std::size_t moved = work.runAll();
            platform::testing::waitForAllWork();
            moved += rig.loop.runUntilIdle();
            if (moved == 0 && i >= 2) break;
        }
    };
    for (double elapsed = 0; elapsed < 10; elapsed += 0.25) {
        drain();
        rig.loop.advance(platform::seconds(0.25));
    }
    EXPECT_EQ(rig.service->unregisterCalls(), 1);
    EXPECT_EQ(rig.service->registerCalls(), 2);
    EXPECT_EQ(rig.controller->state(), State::of(Kind::ready)) << "the reinstalled registration is shown";
    EXPECT_NE(rig.controller->stateTitle(), FanJudgments::title(State::needsReinstall(lost)));
}

}  // namespace
}  // namespace pellory
