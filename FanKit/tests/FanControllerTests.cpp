// The fan controller over a sim service for the helper's unit, and end to end against the real
// helper, run as a child over simulated fans.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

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
#include "FanKit/FanController.h"
#include "PlatformKit/codeidentity/ExecutableFile.h"
#include "PlatformKit/dispatch/GlobalQueue.h"
#include "PlatformKit/dispatch/MainQueue.h"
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
using State = FanController::State;
using Kind = State::Kind;

// The helper program over simulated fans, its socket in `folder`, serving this test program.
class HelperProcess {
public:
    explicit HelperProcess(const fs::path& folder) {
        const auto self = platform::ownExecutablePath().value_or(fs::path{});
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            close(fds[1]);
            execl(PELLORY_FAN_HELPER, PELLORY_FAN_HELPER, "--testing-sim", folder.c_str(), "--testing-client",
                  self.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        out_ = fds[0];
    }
    ~HelperProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
    }
    // Reads the helper's lines until one holds `text` (the helper prints as it works).
    bool waitFor(const std::string& text) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            if (const auto at = seen_.find(text); at != std::string::npos) {
                seen_.erase(0, at + text.size());
                return true;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(limit - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
            char buffer[512];
            const auto n = read(out_, buffer, sizeof buffer);
            if (n <= 0) return false;
            seen_.append(buffer, static_cast<std::size_t>(n));
        }
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string seen_;
};

struct Rig {
    platform::ManualMainLoop loop;
    platform::testing::TemporaryHome home;
    fs::path folder;
    DiagnosticLog log{home.path() / "log"};
    std::shared_ptr<platform::SimSystemService> service = std::make_shared<platform::SimSystemService>();
    std::optional<bool> hasFans = true;
    std::optional<bool> manualFans = false;
    std::vector<std::pair<std::string, std::optional<std::string>>> notices;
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

    void make(bool withBundle = true) {
        std::optional<FanHelperBundle> bundle;
        if (withBundle) bundle = FanHelperBundle{"", PELLORY_FAN_HELPER, "1"};
        FanController::Options options;
        options.log = &log;
        options.clientOptions = [this](const FanHelperBundle& b) {
            return FanHelperClient::Options{
                folder / "fanhelper.sock",
                PeerChecks::serverRunning(::geteuid(), {CodeIdentity::cdHash(b.helperURL), std::nullopt},
                                          "the fan helper")};
        };
        controller = FanController::make(
            std::make_shared<DaemonInstaller>(service), bundle, [this] { return hasFans; },
            [this] { return manualFans; }, {}, std::move(options));
        controller->onNotice = [this](const std::string& title, const std::optional<std::string>& detail) {
            notices.emplace_back(title, detail);
        };
    }

    // Runs what the controller handed to other threads and the main queue until nothing moves.
    void settle() {
        for (int i = 0; i < 3; ++i) {
            for (const auto qos : {platform::Qos::utility, platform::Qos::userInitiated, platform::Qos::defaultQos})
                platform::GlobalQueue::shared(qos).waitUntilIdle();
            loop.runUntilIdle();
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
    EXPECT_EQ(rig.controller->stateTitle(), "Only in the installed app");
    ASSERT_EQ(rig.notices.size(), 1u);
    EXPECT_EQ(rig.notices[0].first, "Boost is only in the installed app");
    rig.controller->select(FanPreset::automatic);
    rig.controller->handBackFans();
    rig.controller->refresh();
    rig.settle();
    EXPECT_EQ(rig.notices.size(), 1u);
    EXPECT_EQ(rig.controller->state(), State::of(Kind::onlyInInstalledApp));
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
        // The status the platform reports right after registering, then the settled one.
        // (a look for manual fans and the refresh read first, then the settling reads).
        {{ServiceStatus::notRegistered, ServiceStatus::notRegistered, ServiceStatus::notRegistered,
          ServiceStatus::notRegistered, ServiceStatus::notRegistered, ServiceStatus::notRegistered,
          ServiceStatus::requiresApproval},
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
        rig.loop.advance(platform::seconds(c.wait - 0.25));
        rig.settle();
        EXPECT_EQ(rig.controller->state(), State::of(Kind::ready));
        rig.loop.advance(platform::seconds(0.25));
        rig.settle();
        EXPECT_EQ(rig.controller->state(), c.expected);
        rig.service->setStatus(ServiceStatus::enabled);
    }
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
    EXPECT_EQ(rig.notices[0], (std::pair<std::string, std::optional<std::string>>{"Boost did not start",
                                                                                  "This computer has no fans."}));
    EXPECT_NE(rig.notes().find("boost did not start \u2014 fans: This computer has no fans."), std::string::npos);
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

}  // namespace
}  // namespace pellory
