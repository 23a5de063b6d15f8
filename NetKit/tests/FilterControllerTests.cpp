#include <gtest/gtest.h>

#include <atomic>

#include "CoreKit/logs/DiagnosticLog.h"
#include "NetKit/ExtensionFlowSource.h"
#include "NetKit/FilterController.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/testing/ManualWork.h"
#include "PlatformKit/testing/TemporaryHome.h"

namespace pellory {
namespace {

using Kind = FilterController::State::Kind;
using Step = FilterController::RefusalStep;
using platform::ServiceError;
using platform::ServiceStatus;

class FilterControllerTest : public ::testing::Test {
protected:
    platform::ManualMainLoop loop;
    platform::testing::TemporaryHome home;
    DiagnosticLog log{home.path() / "logs"};
    std::shared_ptr<platform::SimSystemService> service = std::make_shared<platform::SimSystemService>();
    // The service manager's blocking calls wait here until the test runs them.
    platform::testing::ManualWork work;

    // The filter on the socket: it answers while its unit runs it, unless a test says otherwise
    // (started by hand, or not listening yet).
    enum class Filter { followsUnit, answers, silent };
    std::atomic<Filter> filter{Filter::followsUnit};
    net::ExtensionFlowSource::Link standIn() {
        net::ExtensionFlowSource::Link link;
        link.team = "TESTTEAM01";
        link.transport = [this](const std::string&) -> std::expected<std::string, platform::MessageFailure> {
            const auto now = filter.load();
            if (now == Filter::answers ||
                (now == Filter::followsUnit && service->state().status == ServiceStatus::enabled))
                return net::NetFilterReply::encode(net::NetFilterReply::Hello{1, "7", "1.0", std::nullopt});
            return std::unexpected(platform::MessageFailure{platform::MessageFailure::Kind::unreachable,
                                                            "Nothing listens on the socket."});
        };
        return link;
    }

    std::shared_ptr<FilterController> make(bool carries = true, std::filesystem::path folder = "/usr/lib/pellory") {
        return FilterController::create(
            {.service = service,
             .carriesFilter = carries,
             .programFolder = std::move(folder),
             .log = &log,
             .hello = [link = standIn()] { return net::ExtensionFlowSource::answersHello(link); }});
    }
    // Runs every held call (off the main thread, as the program does) and what it queued on the
    // main thread, until nothing is left.
    void settle() {
        do {
            work.runAll();
            loop.runUntilIdle();
        } while (work.pending() > 0);
    }
    // Moves time on and runs the deadlines it fired.
    void advance(double seconds) {
        loop.advance(platform::seconds(seconds));
        loop.runUntilIdle();
    }
    std::string notes() {
        log.flush();
        return log.contents();
    }
};

TEST_F(FilterControllerTest, StartsFromWhetherThisCopyCarriesTheFilter) {
    EXPECT_EQ(make(false)->state().kind, Kind::notInBundle);
    EXPECT_FALSE(make(false)->isAvailable());
    auto controller = make(true);
    EXPECT_EQ(controller->state().kind, Kind::notInstalled);
    EXPECT_TRUE(controller->isAvailable());
    EXPECT_EQ(controller->title(), "Not installed");
    EXPECT_FALSE(controller->refusal());
}

TEST_F(FilterControllerTest, WithoutTheFilterInstallRefusesRemoveDoesNothingAndRefreshKeepsTheState) {
    auto controller = make(false);
    controller->install();
    ASSERT_TRUE(controller->refusal());
    EXPECT_EQ(controller->refusal()->step, Step::bundle);
    EXPECT_EQ(FilterController::phrase(Step::bundle), "no filter in this copy");
    EXPECT_EQ(controller->state().kind, Kind::notInBundle);
    controller->remove();
    controller->refresh();
    settle();
    EXPECT_EQ(controller->state().kind, Kind::notInBundle);
    EXPECT_EQ(service->registerCalls(), 0);
    EXPECT_EQ(service->unregisterCalls(), 0);
}

TEST_F(FilterControllerTest, ACopyOutsideTheSystemFoldersIsRefusedWithoutAskingTheSystem) {
    for (const char* folder : {"/home/ana/.local/bin", "/tmp/pellory", "/usr", "/usrlocal/bin", "build/Pellory"}) {
        SCOPED_TRACE(folder);
        auto controller = make(true, folder);
        controller->install();
        EXPECT_EQ(controller->state().kind, Kind::notInApplications);
        ASSERT_TRUE(controller->refusal());
        EXPECT_EQ(controller->refusal()->step, Step::location);
        EXPECT_NE(controller->refusal()->detail.find("Move Pellory there and try again."), std::string::npos);
    }
    settle();
    EXPECT_EQ(service->registerCalls(), 0);
    EXPECT_TRUE(FilterController::isSystemLocation("/usr/bin"));
    EXPECT_TRUE(FilterController::isSystemLocation("/opt/pellory/bin"));
}

TEST_F(FilterControllerTest, InstallWaitsForApprovalThenSwitchesTheFilterOn) {
    auto controller = make();
    int changes = 0;
    auto connection = controller->changed.connect([&] { ++changes; });
    controller->install();
    EXPECT_TRUE(controller->isWaitingForApproval());
    EXPECT_EQ(controller->state().kind, Kind::needsApproval);
    settle();
    EXPECT_FALSE(controller->isWaitingForApproval());
    EXPECT_EQ(controller->state().kind, Kind::ready);
    EXPECT_EQ(controller->title(), "Watching every connection on this computer");
    EXPECT_EQ(service->registerCalls(), 1);
    EXPECT_GT(changes, 0);
    const auto text = notes();
    for (const char* line :
         {"[netfilter] activation requested", "[netfilter] filter service installed", "[netfilter] filter enabled"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
}

TEST_F(FilterControllerTest, AFailedActivationBecomesTheFailedStateWithItsRefusal) {
    struct Case {
        ServiceError error;
        std::string message;
    };
    const Case cases[] = {
        {ServiceError::cancelled(), "The request for an administrator's password was cancelled."},
        {ServiceError::failed("The system could not enable the service: no."),
         "The system could not enable the service: no."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        service->queueRegisterOutcomes({{std::unexpected(c.error), ServiceStatus::notRegistered}});
        auto controller = make();
        controller->install();
        settle();
        EXPECT_EQ(controller->state(), FilterController::State::failed(c.message));
        EXPECT_EQ(controller->title(), c.message);
        EXPECT_EQ(controller->explanation(), "The diagnostic log has the whole message.");
        ASSERT_TRUE(controller->refusal());
        EXPECT_EQ(controller->refusal()->step, Step::request);
        EXPECT_EQ(controller->refusal()->detail, c.message);
        EXPECT_FALSE(controller->isWaitingForApproval());
    }
}

// A failed request says nothing of a filter that answers: it stays read. A filter that starts
// answering afterwards makes the refusal stale, and the hello alone tells it, asking the service
// manager only once the answer changed.
TEST_F(FilterControllerTest, AFailedRequestLeavesAnAnsweringFilterReadAndAFilterThatStartsClearsIt) {
    const auto noAgent = ServiceError::failed(
        "The system could not enable the service. No password prompt could be shown: this desktop runs no polkit "
        "authentication agent.");
    filter = Filter::answers;
    service->setStatus(ServiceStatus::notRegistered);
    auto answering = make();
    answering->refresh();
    settle();
    ASSERT_TRUE(answering->answers());
    service->queueRegisterOutcomes({{std::unexpected(noAgent), ServiceStatus::notRegistered}});
    answering->install();
    settle();
    EXPECT_EQ(answering->state().kind, Kind::failed);
    EXPECT_TRUE(answering->answers());
    ASSERT_TRUE(answering->refusal());
    EXPECT_EQ(answering->refusal()->detail, noAgent.message);

    filter = Filter::silent;
    auto controller = make();
    service->queueRegisterOutcomes({{std::unexpected(noAgent), ServiceStatus::notRegistered}});
    controller->install();
    settle();
    ASSERT_TRUE(controller->refusal());
    const auto reads = service->statusReads();
    controller->checkAnswers();
    settle();
    EXPECT_EQ(service->statusReads(), reads);
    EXPECT_EQ(controller->state().kind, Kind::failed);

    filter = Filter::answers;
    controller->checkAnswers();
    settle();
    EXPECT_EQ(service->statusReads(), reads + 1);
    EXPECT_TRUE(controller->answers());
    EXPECT_EQ(controller->state(), FilterController::State::of(Kind::notInstalled, true));
    EXPECT_FALSE(controller->refusal());
}

TEST_F(FilterControllerTest, RefreshFollowsTheServiceAndLeavesReadyWhenTheFilterIsGone) {
    struct Case {
        Kind before;
        ServiceStatus status;
        Kind after;
    };
    const Case cases[] = {
        {Kind::notInstalled, ServiceStatus::enabled, Kind::ready},
        {Kind::notInstalled, ServiceStatus::requiresApproval, Kind::needsFilterApproval},
        {Kind::notInstalled, ServiceStatus::notRegistered, Kind::notInstalled},
        {Kind::ready, ServiceStatus::notRegistered, Kind::notInstalled},
        {Kind::ready, ServiceStatus::notFound, Kind::notInstalled},
        {Kind::ready, static_cast<ServiceStatus>(4), Kind::notInstalled},
        {Kind::ready, ServiceStatus::requiresApproval, Kind::needsFilterApproval},
        {Kind::ready, ServiceStatus::enabled, Kind::ready},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.status));
        auto controller = make();
        if (c.before == Kind::ready) {
            service->setStatus(ServiceStatus::enabled);
            controller->refresh();
            settle();
            ASSERT_EQ(controller->state().kind, Kind::ready);
        }
        service->setStatus(c.status);
        int refreshes = 0;
        auto connection = controller->refreshed.connect([&] { ++refreshes; });
        controller->refresh();
        settle();
        EXPECT_EQ(controller->state().kind, c.after);
        EXPECT_EQ(refreshes, 1);
    }
}

// What the unit says and whether the filter answers decide apart: the filter is read exactly when
// it answers, and the row says what the unit means for it.
TEST_F(FilterControllerTest, AFilterThatAnswersIsUsedWhateverItsUnitSays) {
    struct Case {
        platform::ServiceState unit;
        Filter filter;
        Kind kind;
        std::string title;
    };
    const platform::ServiceState crashed{ServiceStatus::requiresApproval, "stopped: it crashed (signal SEGV)"};
    const Case cases[] = {
        {{ServiceStatus::enabled, {}}, Filter::answers, Kind::ready, "Watching every connection on this computer"},
        {{ServiceStatus::enabled, {}}, Filter::silent, Kind::ready, "Switched on, but not answering"},
        {{ServiceStatus::requiresApproval, {}},
         Filter::answers,
         Kind::needsFilterApproval,
         "Watching every connection \u00B7 its service is not switched on"},
        {crashed, Filter::answers, Kind::needsFilterApproval,
         "Watching every connection \u00B7 its service is not switched on"},
        {{ServiceStatus::requiresApproval, {}}, Filter::silent, Kind::needsFilterApproval, "Waiting to be switched on"},
        {crashed, Filter::silent, Kind::needsFilterApproval, "Stopped"},
        {{ServiceStatus::notRegistered, {}},
         Filter::answers,
         Kind::notInstalled,
         "Watching every connection \u00B7 its service is not installed"},
        {{ServiceStatus::notFound, {}},
         Filter::answers,
         Kind::notInstalled,
         "Watching every connection \u00B7 its service is not installed"},
        {{ServiceStatus::notFound, {}}, Filter::silent, Kind::notInstalled, "Not installed"},
    };
    for (const auto& c : cases) {
        const bool answers = c.filter == Filter::answers;
        SCOPED_TRACE(c.title + (answers ? " (answers)" : " (silent)"));
        service->setState(c.unit);
        filter = c.filter;
        auto controller = make();
        controller->refresh();
        settle();
        EXPECT_EQ(controller->state().kind, c.kind);
        EXPECT_EQ(controller->answers(), answers);
        EXPECT_EQ(controller->title(), c.title);
        // The explanation says what the unit means for a filter that answers.
        const auto explanation = controller->explanation();
        EXPECT_EQ(explanation.find("stops at the next restart") != std::string::npos, answers && c.kind != Kind::ready)
            << explanation;
    }
}

// A filter that stops answering is left at the next reading, and one that answers again is
// taken up, the unit unchanged.
TEST_F(FilterControllerTest, EachReadingSaysAgainWhetherTheFilterAnswers) {
    service->setStatus(ServiceStatus::notRegistered);
    filter = Filter::answers;
    auto controller = make();
    std::vector<bool> seen;
    auto connection = controller->refreshed.connect([&] { seen.push_back(controller->answers()); });
    controller->refresh();
    settle();
    filter = Filter::silent;
    controller->refresh();
    settle();
    filter = Filter::answers;
    controller->refresh();
    settle();
    EXPECT_EQ(seen, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(controller->state().kind, Kind::notInstalled);
}

// The service starts its filter, which opens its socket a moment later: the first hello finds
// nothing, and the reading after the wait finds the filter answering.
TEST_F(FilterControllerTest, AServiceJustSwitchedOnIsAskedAgainOnceItHadTimeToListen) {
    filter = Filter::silent;
    auto controller = make();
    controller->install();
    settle();
    ASSERT_EQ(controller->state().kind, Kind::ready);
    EXPECT_FALSE(controller->answers());
    EXPECT_EQ(controller->title(), "Switched on, but not answering");
    filter = Filter::followsUnit;
    advance(FilterController::listenWait);
    settle();
    EXPECT_TRUE(controller->answers());
    EXPECT_EQ(controller->title(), "Watching every connection on this computer");
}

TEST_F(FilterControllerTest, RefreshWhileWaitingForApprovalLeavesIt) {
    auto controller = make();
    service->setStatus(ServiceStatus::enabled);
    controller->install();
    controller->refresh();
    EXPECT_EQ(work.pending(), 2u);
    settle();
    EXPECT_EQ(controller->state().kind, Kind::ready);
}

// A reading taken before a request lands after the request's answer: what the controller shows
// is still what the request left, never the older reading's "Not installed" or "Stopped".
TEST_F(FilterControllerTest, AReadingTakenBeforeARequestNeverUndoesIt) {
    struct Case {
        const char* name;
        platform::ServiceState before;
        std::function<void(FilterController&)> request;
        Kind after;
        std::string title;
    };
    const Case cases[] = {
        {"install",
         {ServiceStatus::notRegistered, std::nullopt},
         [](auto& c) { c.install(); },
         Kind::ready,
         "Watching every connection on this computer"},
        {"switch on",
         {ServiceStatus::requiresApproval, "stopped: it crashed (signal SEGV)"},
         [](auto& c) { c.enableFilter(); },
         Kind::ready,
         "Watching every connection on this computer"},
        {"remove",
         {ServiceStatus::enabled, std::nullopt},
         [](auto& c) { c.remove(); },
         Kind::notInstalled,
         "Not installed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service->setState(c.before);
        auto controller = make();
        controller->refresh();
        settle();
        controller->refresh();
        c.request(*controller);
        // The reading goes first and sees the service as it was; the request follows.
        ASSERT_TRUE(work.runNext());
        ASSERT_TRUE(work.runNext());
        loop.runUntilIdle();
        settle();
        EXPECT_EQ(controller->state().kind, c.after);
        EXPECT_EQ(controller->title(), c.title);
        EXPECT_FALSE(controller->isWaitingForApproval());
    }
}

TEST_F(FilterControllerTest, SwitchingOnAnInstalledFilterClearsAnEarlierRefusal) {
    auto controller = make();
    service->queueRegisterOutcomes({{std::unexpected(ServiceError::cancelled()), ServiceStatus::requiresApproval}});
    controller->install();
    settle();
    ASSERT_TRUE(controller->refusal());
    service->setStatus(ServiceStatus::requiresApproval);
    controller->refresh();
    settle();
    EXPECT_EQ(controller->state().kind, Kind::needsFilterApproval);
    controller->enableFilter();
    settle();
    EXPECT_EQ(controller->state().kind, Kind::ready);
    EXPECT_FALSE(controller->refusal());
}

TEST_F(FilterControllerTest, AFailedSwitchOnIsRefusedAtTheConfigurationAndChangesNothingElse) {
    auto controller = make();
    service->setStatus(ServiceStatus::requiresApproval);
    controller->refresh();
    settle();
    service->queueRegisterOutcomes({{std::unexpected(ServiceError::failed("The system could not enable the service.")),
                                     ServiceStatus::requiresApproval}});
    controller->enableFilter();
    settle();
    EXPECT_EQ(controller->state().kind, Kind::needsFilterApproval);
    ASSERT_TRUE(controller->refusal());
    EXPECT_EQ(controller->refusal()->step, Step::configuration);
    EXPECT_EQ(controller->refusal()->detail, "The system could not enable the service.");
}

TEST_F(FilterControllerTest, ACompletedRemovalIsNotAnActivation) {
    auto controller = make();
    controller->install();
    settle();
    ASSERT_EQ(controller->state().kind, Kind::ready);
    const int registrations = service->registerCalls();
    controller->remove();
    settle();
    EXPECT_EQ(controller->state().kind, Kind::notInstalled);
    EXPECT_EQ(service->unregisterCalls(), 1);
    EXPECT_EQ(service->registerCalls(), registrations);
    const auto text = notes();
    EXPECT_NE(text.find("[netfilter] deactivation requested"), std::string::npos);
    EXPECT_NE(text.find("[netfilter] filter removed"), std::string::npos);
}

TEST_F(FilterControllerTest, AFailedRemovalIsRefusedAndTheStateReadAgain) {
    auto controller = make();
    controller->install();
    settle();
    service->setUnregisterAnswer(std::unexpected(ServiceError::cancelled()));
    controller->remove();
    settle();
    EXPECT_EQ(controller->state().kind, Kind::ready);
    ASSERT_TRUE(controller->refusal());
    EXPECT_EQ(controller->refusal()->step, Step::request);
    EXPECT_EQ(controller->refusal()->detail, "The request for an administrator's password was cancelled.");
}

TEST_F(FilterControllerTest, AnInstalledFilterThatStoppedReadsAsStoppedWithItsReason) {
    auto controller = make();
    service->setStatus(ServiceStatus::enabled);
    controller->refresh();
    settle();
    ASSERT_EQ(controller->state().kind, Kind::ready);
    service->setState({ServiceStatus::requiresApproval, "stopped: it crashed (signal SEGV)"});
    controller->refresh();
    settle();
    EXPECT_EQ(controller->state().kind, Kind::needsFilterApproval);
    EXPECT_EQ(controller->title(), "Stopped");
    EXPECT_EQ(controller->explanation(),
              "The network filter stopped: it crashed (signal SEGV). Switching it on again asks for an "
              "administrator's password.");

    // Switched on, it fails again at once: the refusal says why.
    service->queueRegisterOutcomes({{{},
                                     ServiceStatus::requiresApproval,
                                     "stopped: it failed too often in a row, so systemd no longer restarts it"}});
    controller->enableFilter();
    settle();
    ASSERT_TRUE(controller->refusal());
    EXPECT_EQ(controller->refusal()->step, Step::configuration);
    EXPECT_EQ(controller->refusal()->detail,
              "The network filter stopped: it failed too often in a row, so systemd no longer restarts it.");
}

TEST_F(FilterControllerTest, RemovingWaitsForThePasswordAsLongAsInstallingDoes) {
    EXPECT_EQ(FilterController::removalDeadline, FilterController::activationDeadline);
    auto controller = make();
    controller->install();  // the password prompt stays open: its call is never run
    advance(platform::SystemService::passwordWait);
    EXPECT_EQ(controller->state().kind, Kind::needsApproval);
    advance(FilterController::activationDeadline - platform::SystemService::passwordWait);
    EXPECT_EQ(controller->state(),
              FilterController::State::failed("The system did not answer when Pellory asked it to install the network "
                                              "filter."));
    EXPECT_FALSE(controller->isWaitingForApproval());

    controller = make();
    service->setStatus(ServiceStatus::enabled);
    controller->refresh();
    settle();
    ASSERT_EQ(controller->state().kind, Kind::ready);
    service->setUnregisterAnswer(std::nullopt);
    controller->remove();
    advance(platform::SystemService::passwordWait);
    EXPECT_FALSE(controller->refusal());
    advance(FilterController::removalDeadline - platform::SystemService::passwordWait);
    ASSERT_TRUE(controller->refusal());
    EXPECT_EQ(controller->refusal()->detail,
              "The system did not answer when Pellory asked it to remove the network filter.");
    settle();
    EXPECT_EQ(controller->state().kind, Kind::ready);
}

TEST_F(FilterControllerTest, RefusalStepsReadBackFromTheirPhrases) {
    for (auto step : FilterController::allRefusalSteps())
        EXPECT_EQ(FilterController::refusalStep(FilterController::phrase(step)), step);
    EXPECT_FALSE(FilterController::refusalStep("nothing"));
}

// A controller that ends while its work is held: the work still runs, nothing lands on the gone
// controller, and a removal the system never answers lets its queue go.
TEST_F(FilterControllerTest, AControllerThatEndsBeforeItsAnswersIsLeftAlone) {
    struct Case {
        const char* name;
        std::function<void(FilterController&)> ask;
        int registrations;
        int removals;
    };
    const Case cases[] = {
        {"refresh", [](auto& c) { c.refresh(); }, 0, 0},
        {"install", [](auto& c) { c.install(); }, 1, 0},
        {"switch on", [](auto& c) { c.enableFilter(); }, 1, 0},
        {"removal answered", [](auto& c) { c.remove(); }, 0, 1},
        {"removal never answered",
         [this](auto& c) {
             service->setUnregisterAnswer(std::nullopt);
             c.remove();
         },
         0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service = std::make_shared<platform::SimSystemService>();
        auto controller = make();
        c.ask(*controller);
        ASSERT_GT(work.pending(), 0u);
        controller.reset();
        settle();
        EXPECT_EQ(work.pending(), 0u);
        EXPECT_EQ(service->registerCalls(), c.registrations);
        EXPECT_EQ(service->unregisterCalls(), c.removals);
        advance(FilterController::activationDeadline);
    }
}

}  // namespace
}  // namespace pellory
