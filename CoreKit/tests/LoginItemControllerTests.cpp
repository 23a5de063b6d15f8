#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CoreKit/system/LoginItemController.h"
#include "PlatformKit/Platform.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/loginitem/LoginItemService.h"
#include "PlatformKit/testing/CapturingLogSink.h"

namespace pellory {

void PrintTo(const LoginItemState& state, std::ostream* out) {
    if (const auto* unavailable = state.as<LoginItemState::Unavailable>())
        *out << "unavailable(" << unavailable->message << ")";
    else if (state.as<LoginItemState::Enabled>())
        *out << "enabled";
    else if (state.as<LoginItemState::Disabled>())
        *out << "disabled";
    else
        *out << "requiresApproval";
}

namespace {

using namespace std::chrono_literals;
using platform::LoginItemStatus;

const std::string notFoundSentence =
    "The system cannot find this copy of Pellory on disk, so it cannot open at login. If it was just updated or "
    "moved, quit and reopen it.";

class LoginItemControllerTest : public ::testing::Test {
protected:
    LoginItemControllerTest() { platform::installLoginItemService(sim_); }
    ~LoginItemControllerTest() override { platform::installLoginItemService(previous_); }

    platform::ManualMainLoop loop_;
    platform::testing::CapturedLog log_;
    std::shared_ptr<platform::SimLoginItemService> sim_ = std::make_shared<platform::SimLoginItemService>();
    std::shared_ptr<platform::LoginItemService> previous_ = platform::installedBackends().loginItemService;
};

TEST(LoginItemState, FollowsTheStatusAndCarriesItsNote) {
    struct Case {
        LoginItemStatus status;
        LoginItemState state;
        bool isOn;
        std::optional<std::string> note;
    };
    const Case cases[] = {
        {LoginItemStatus::notRegistered, LoginItemState::disabled(), false, std::nullopt},
        {LoginItemStatus::enabled, LoginItemState::enabled(), true, std::nullopt},
        {LoginItemStatus::requiresApproval, LoginItemState::requiresApproval(), false,
         "Pellory is set to open at login, but the desktop is holding it back. Allow it in the desktop's startup "
         "applications."},
        {LoginItemStatus::notFound, LoginItemState::unavailable(notFoundSentence), false, notFoundSentence},
        {static_cast<LoginItemStatus>(7), LoginItemState::unavailable("unrecognised status"), false,
         "unrecognised status"},
        {static_cast<LoginItemStatus>(-1), LoginItemState::unavailable("unrecognised status"), false,
         "unrecognised status"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.status));
        const auto state = LoginItemController::state(c.status);
        EXPECT_EQ(state, c.state);
        EXPECT_EQ(state.isOn(), c.isOn);
        EXPECT_EQ(state.note(), c.note);
    }
    EXPECT_NE(LoginItemState::unavailable("a"), LoginItemState::unavailable("b"));
    EXPECT_EQ(LoginItemState{}, LoginItemState::disabled());
}

TEST_F(LoginItemControllerTest, ANotFoundStatusIsReadAgainThreeSecondsLater) {
    sim_->queueStatuses({LoginItemStatus::notFound, LoginItemStatus::enabled});
    auto controller = LoginItemController::create();
    EXPECT_EQ(controller->state(), LoginItemState::unavailable(notFoundSentence));
    EXPECT_EQ(controller->state().note(), notFoundSentence);

    loop_.advance(2900ms);
    EXPECT_EQ(sim_->statusReads(), 1);
    loop_.advance(100ms);
    EXPECT_EQ(sim_->statusReads(), 2);
    EXPECT_EQ(controller->state(), LoginItemState::enabled());
}

TEST_F(LoginItemControllerTest, OneRecheckAtATimeAndNoneAfterARecheck) {
    sim_->setStatus(LoginItemStatus::notFound);
    auto controller = LoginItemController::create();
    loop_.advance(1s);
    controller->refresh();
    EXPECT_EQ(sim_->statusReads(), 2);
    loop_.advance(2s);
    EXPECT_EQ(sim_->statusReads(), 3) << "the first re-check, 3 s after the first reading";
    loop_.advance(30s);
    EXPECT_EQ(sim_->statusReads(), 3) << "a re-check that still reads not found books no other";
    EXPECT_EQ(controller->state(), LoginItemState::unavailable(notFoundSentence));

    controller->refresh();
    loop_.advance(3s);
    EXPECT_EQ(sim_->statusReads(), 5) << "the next refresh books a new one";
}

TEST_F(LoginItemControllerTest, AnUnrecognisedStatusIsRecheckedToo) {
    sim_->queueStatuses({static_cast<LoginItemStatus>(9), LoginItemStatus::notRegistered});
    auto controller = LoginItemController::create();
    EXPECT_EQ(controller->state(), LoginItemState::unavailable("unrecognised status"));
    loop_.advance(3s);
    EXPECT_EQ(controller->state(), LoginItemState::disabled());
}

TEST_F(LoginItemControllerTest, APendingRecheckDoesNotKeepTheControllerAlive) {
    sim_->setStatus(LoginItemStatus::notFound);
    auto controller = LoginItemController::create();
    std::weak_ptr<LoginItemController> weak = controller;
    controller.reset();
    EXPECT_TRUE(weak.expired());
    loop_.advance(5s);
    EXPECT_EQ(sim_->statusReads(), 1);
}

TEST_F(LoginItemControllerTest, ObserversHearOnlyChanges) {
    auto controller = LoginItemController::create();
    int emissions = 0;
    platform::ScopedConnection connection = controller->changed.connect([&] { ++emissions; });
    controller->refresh();
    EXPECT_EQ(emissions, 0);
    sim_->setStatus(LoginItemStatus::requiresApproval);
    controller->refresh();
    controller->refresh();
    EXPECT_EQ(emissions, 1);
    EXPECT_FALSE(controller->state().isOn());
}

TEST_F(LoginItemControllerTest, AChangeLogsAndReadsTheStatus) {
    auto controller = LoginItemController::create();
    controller->setEnabled(true);
    EXPECT_EQ(controller->state(), LoginItemState::enabled());
    controller->setEnabled(false);
    EXPECT_EQ(controller->state(), LoginItemState::disabled());

    const auto records = log_.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].category, "core");
    EXPECT_EQ(records[0].level, platform::LogLevel::info);
    EXPECT_EQ(records[0].message, "Login item registered");
    EXPECT_EQ(records[1].message, "Login item unregistered");

    sim_->queueStatuses({LoginItemStatus::requiresApproval});
    controller->setEnabled(true);
    EXPECT_EQ(controller->state(), LoginItemState::requiresApproval()) << "what the system reports, not what was asked";
}

TEST_F(LoginItemControllerTest, ARefusedRegistrationShowsItsSentenceUntilTheNextRefresh) {
    const std::string refusal = "The operation couldn’t be completed. Operation not permitted.";
    auto controller = LoginItemController::create();
    const int reads = sim_->statusReads();
    sim_->setFailure(refusal);
    controller->setEnabled(true);
    EXPECT_EQ(controller->state(), LoginItemState::unavailable(refusal));
    EXPECT_EQ(controller->state().note(), refusal);
    EXPECT_EQ(sim_->statusReads(), reads) << "no refresh follows a failure";

    const auto records = log_.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].category, "core");
    EXPECT_EQ(records[0].level, platform::LogLevel::error);
    EXPECT_EQ(records[0].message, "Login item change failed: " + refusal) << "the reason is the user's to act on";

    loop_.advance(10s);
    EXPECT_EQ(controller->state(), LoginItemState::unavailable(refusal)) << "and no re-check either";
    controller->refresh();
    EXPECT_EQ(controller->state(), LoginItemState::disabled());
}

TEST_F(LoginItemControllerTest, OpensTheLoginItemsPlaceWhereThereIsOne) {
    auto controller = LoginItemController::create();
    EXPECT_TRUE(controller->openLoginItemsSettings());
    sim_->setOpensSettings(false);
    EXPECT_FALSE(controller->openLoginItemsSettings());
    EXPECT_EQ(sim_->settingsOpened(), 2);
}

}  // namespace
}  // namespace pellory
