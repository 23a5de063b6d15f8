#include <gtest/gtest.h>

#include <expected>
#include <future>
#include <memory>
#include <optional>
#include <vector>

#include "FanKit/DaemonInstaller.h"
#include "PlatformKit/dispatch/MainQueue.h"

namespace pellory {
namespace {

using platform::ServiceError;
using platform::ServiceStatus;
using Outcome = std::expected<void, HelperInstallerError>;

struct InstallerRig {
    platform::ManualMainLoop loop;
    std::shared_ptr<platform::SimSystemService> service = std::make_shared<platform::SimSystemService>();
    DaemonInstaller installer{service};

    void settle() {
        for (int i = 0; i < 3; ++i) {
            fanHelperQueue()->waitUntilIdle();
            loop.runUntilIdle();
        }
    }
};

TEST(DaemonInstallerTest, TheFirstOfTheSystemsAnswerAndTheDeadlineDecidesARemoval) {
    const auto timedOut = HelperInstallerError::unregisterTimedOut();
    EXPECT_EQ(timedOut.description(), "The system did not answer when Pellory asked it to remove the fan helper.");
    const auto refusal = ServiceError::failed("The system could not remove the service: no such unit.");
    const struct {
        const char* name;
        std::optional<double> answerAfter;  // none: the system never answers
        std::expected<void, ServiceError> answer;
        Outcome expected;
    } cases[] = {
        {"an answer after 3 s", 3.0, {}, {}},
        {"a refusal after 3 s", 3.0, std::unexpected(refusal), std::unexpected(HelperInstallerError::from(refusal))},
        {"no answer", std::nullopt, {}, std::unexpected(timedOut)},
        {"an answer after the deadline", DaemonInstaller::unregisterDeadline + 5, {}, std::unexpected(timedOut)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InstallerRig rig;
        rig.service->setUnregisterAnswer(std::nullopt);
        std::optional<Outcome> outcome;
        int completions = 0;
        rig.installer.unregister([&](Outcome result) {
            outcome = result;
            ++completions;
        });
        const bool answersInTime = c.answerAfter && *c.answerAfter < DaemonInstaller::unregisterDeadline;
        if (answersInTime) {
            rig.loop.advance(platform::seconds(*c.answerAfter));
            rig.settle();
            EXPECT_FALSE(outcome);
            rig.service->answerUnregister(c.answer);
        } else {
            rig.loop.advance(platform::seconds(DaemonInstaller::unregisterDeadline - 0.1));
            rig.settle();
            EXPECT_FALSE(outcome);
            rig.loop.advance(platform::seconds(0.1));
        }
        rig.settle();
        ASSERT_TRUE(outcome);
        EXPECT_EQ(*outcome, c.expected);
        // Whatever comes later changes nothing.
        rig.loop.advance(platform::seconds(DaemonInstaller::unregisterDeadline + 30));
        rig.service->answerUnregister({});
        rig.settle();
        EXPECT_EQ(completions, 1);
    }
}

TEST(DaemonInstallerTest, RegisteringRunsOffTheMainThreadAndReportsACancelledPasswordAsItsOwnOutcome) {
    const auto refusal = ServiceError::failed("The system could not enable the service: access denied.");
    const struct {
        std::expected<void, ServiceError> result;
        Outcome expected;
    } cases[] = {
        {{}, {}},
        {std::unexpected(ServiceError::cancelled()),
         std::unexpected(HelperInstallerError{HelperInstallerError::Kind::cancelled,
                                              "The request for an administrator's password was cancelled."})},
        {std::unexpected(refusal),
         std::unexpected(HelperInstallerError{HelperInstallerError::Kind::failed, refusal.message})},
    };
    for (const auto& c : cases) {
        InstallerRig rig;
        rig.service->queueRegisterOutcomes(
            {{c.result, c.result ? ServiceStatus::enabled : ServiceStatus::notRegistered}});
        std::optional<Outcome> outcome;
        bool onMain = false;
        rig.installer.registerHelper([&](Outcome result) {
            onMain = platform::mainQueue().isMainThread();
            outcome = result;
        });
        EXPECT_FALSE(outcome);  // never answered inline
        rig.settle();
        ASSERT_TRUE(outcome);
        EXPECT_TRUE(onMain);
        EXPECT_EQ(*outcome, c.expected);
        std::optional<platform::ServiceState> read;
        rig.installer.readStatus([&](platform::ServiceState state) {
            EXPECT_TRUE(platform::mainQueue().isMainThread());
            read = state;
        });
        EXPECT_FALSE(read);  // never read inline
        rig.settle();
        ASSERT_TRUE(read);
        EXPECT_EQ(read->status, c.result ? ServiceStatus::enabled : ServiceStatus::notRegistered);
    }
}

// A service whose password prompt stays open until the test closes it.
class PromptingService final : public platform::SystemService {
public:
    platform::ServiceState state() override { return {}; }
    std::expected<void, ServiceError> registerService() override {
        closed_.wait();
        return std::unexpected(ServiceError::cancelled());
    }
    void unregisterService(Completion completion) override { held_.push_back(std::move(completion)); }
    void openApproval() override {}

    void close() {
        closing_.set_value();
        for (auto& completion : held_) completion(std::unexpected(ServiceError::cancelled()));
    }

private:
    std::promise<void> closing_;
    std::shared_future<void> closed_ = closing_.get_future().share();
    std::vector<Completion> held_;
};

TEST(DaemonInstallerTest, RemovingWaitsForThePasswordAsLongAsInstallingDoes) {
    EXPECT_EQ(DaemonInstaller::unregisterDeadline, DaemonInstaller::registerDeadline);
    EXPECT_GT(DaemonInstaller::registerDeadline, platform::SystemService::passwordWait);
    for (const bool removing : {false, true}) {
        SCOPED_TRACE(removing ? "removing" : "installing");
        platform::ManualMainLoop loop;
        auto service = std::make_shared<PromptingService>();
        DaemonInstaller installer{service};
        std::optional<Outcome> outcome;
        const auto done = [&](Outcome result) { outcome = result; };
        if (removing)
            installer.unregister(done);
        else
            installer.registerHelper(done);
        // The prompt is still open long after the old 20 seconds.
        loop.advance(platform::seconds(platform::SystemService::passwordWait));
        loop.runUntilIdle();
        EXPECT_FALSE(outcome);
        loop.advance(platform::seconds(DaemonInstaller::registerDeadline - platform::SystemService::passwordWait));
        loop.runUntilIdle();
        ASSERT_TRUE(outcome);
        EXPECT_EQ(*outcome, std::unexpected(removing ? HelperInstallerError::unregisterTimedOut()
                                                     : HelperInstallerError::registerTimedOut()));
        service->close();
        fanHelperQueue()->waitUntilIdle();
        loop.runUntilIdle();
    }
}

}  // namespace
}  // namespace pellory
