// The PAM owner authentication against pam_wrapper's pam_matrix module. The tests run only under
// run-owner-authentication-tests.sh, which gives the services "pellory" and "login" password
// files of their own ("pellory-password" and "login-password"); real accounts are never asked.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/dispatch/WaitingMainQueueDriver.h"
#include "PlatformKitLinux/auth/PamOwnerAuthentication.h"

namespace pellory::platform {

void PrintTo(const OwnerAuthenticationResult& result, std::ostream* out) {
    *out << "kind " << int(result.kind) << " \"" << result.message << '"';
}

namespace {

using AuthKind = OwnerAuthenticationResult::Kind;

const char* testServices() { return std::getenv("PELLORY_PAM_TEST_SERVICES"); }

class PamOwnerAuthenticationTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testServices())
            GTEST_SKIP() << "Needs pam_wrapper's test services from "
                            "PlatformKitLinux/tests/run-owner-authentication-tests.sh; real accounts are never asked.";
        mainQueue().adoptCurrentThread();
        mainQueue().setDriver(driver_);
    }
    void TearDown() override { mainQueue().setDriver(nullptr); }

    PamOwnerAuthentication::Options options(std::vector<std::string> services) {
        return {std::move(services), {testServices()}, {}};
    }

    // Authenticates once, answering every password prompt with `typed` (nothing: cancel).
    OwnerAuthenticationResult authenticate(std::vector<std::string> services, std::optional<std::string> typed) {
        auto ask = [this, typed](const std::string& reason, const std::string& prompt,
                                 PamOwnerAuthentication::Answer answer) {
            asked_.push_back({reason, prompt, mainQueue().isMainThread()});
            answer(typed);
        };
        PamOwnerAuthentication authentication(ask, options(std::move(services)));
        std::optional<OwnerAuthenticationResult> result;
        authentication.authenticate("unlock your Pellory vault", [&](OwnerAuthenticationResult r) { result = r; });
        EXPECT_TRUE(driver_->runUntil([&] { return result.has_value(); }, std::chrono::seconds(30)))
            << "PAM never answered.";
        return result.value_or(OwnerAuthenticationResult{});
    }

    struct Asked {
        std::string reason;
        std::string prompt;
        bool onMainThread;
    };
    std::shared_ptr<WaitingMainQueueDriver> driver_ = std::make_shared<WaitingMainQueueDriver>();
    std::vector<Asked> asked_;
};

TEST_F(PamOwnerAuthenticationTest, ChecksTheLoginPasswordWithTheProgramsServiceOrFallsBackToLogin) {
    struct Case {
        const char* name;
        std::vector<std::string> services;
        std::optional<std::string> typed;
        OwnerAuthenticationResult expected;
    };
    const std::vector<Case> cases = {
        {"right password", {"pellory", "login"}, "pellory-password", {AuthKind::success, {}}},
        {"wrong password", {"pellory", "login"}, "guess", {AuthKind::failed, wrongLoginPassword}},
        {"another service's password", {"pellory", "login"}, "login-password", {AuthKind::failed, wrongLoginPassword}},
        {"empty password", {"pellory", "login"}, "", {AuthKind::failed, wrongLoginPassword}},
        {"cancelled", {"pellory", "login"}, std::nullopt, {AuthKind::cancelled, {}}},
        {"fallback, its password", {"pellory-not-installed", "login"}, "login-password", {AuthKind::success, {}}},
        {"fallback, the other password",
         {"pellory-not-installed", "login"},
         "pellory-password",
         {AuthKind::failed, wrongLoginPassword}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        asked_.clear();
        EXPECT_EQ(authenticate(c.services, c.typed), c.expected);
        ASSERT_EQ(asked_.size(), 1u);
        EXPECT_EQ(asked_[0].reason, "unlock your Pellory vault");
        EXPECT_FALSE(asked_[0].prompt.empty());
        EXPECT_TRUE(asked_[0].onMainThread);
    }
}

TEST_F(PamOwnerAuthenticationTest, APromptThatDropsItsAnswerCancels) {
    PamOwnerAuthentication authentication([](const std::string&, const std::string&, PamOwnerAuthentication::Answer) {},
                                          options({"pellory"}));
    std::optional<OwnerAuthenticationResult> result;
    authentication.authenticate("unlock your Pellory vault", [&](OwnerAuthenticationResult r) { result = r; });
    ASSERT_TRUE(driver_->runUntil([&] { return result.has_value(); }, std::chrono::seconds(30)));
    EXPECT_EQ(result->kind, AuthKind::cancelled);
}

TEST_F(PamOwnerAuthenticationTest, WithoutAServiceNothingIsAskedAndTheAvailabilitySaysWhy) {
    PamOwnerAuthentication present([](auto&&...) {}, options({"pellory", "login"}));
    EXPECT_EQ(present.availability(), (OwnerAuthenticationAvailability{true, {}}));
    EXPECT_EQ(present.service(), "pellory");

    PamOwnerAuthentication absent([](auto&&...) {}, options({"pellory-absent", "login-absent"}));
    const OwnerAuthenticationAvailability why{
        false,
        "No owner authentication is available: this computer has no PAM service named pellory-absent or "
        "login-absent."};
    EXPECT_EQ(absent.availability(), why);
    EXPECT_EQ(authenticate({"pellory-absent", "login-absent"}, "pellory-password"),
              (OwnerAuthenticationResult{AuthKind::unavailable, why.reason}));
    EXPECT_TRUE(asked_.empty());
}

}  // namespace
}  // namespace pellory::platform
