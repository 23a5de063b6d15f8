#include <gtest/gtest.h>

#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/testing/SimPlatform.h"
#include "ai/AIKeys.h"

using namespace pellory;
using namespace pellory::ai;
using platform::KeychainStatus;
using platform::SimKeychain;

namespace {

class AIKeys : public ::testing::Test {
protected:
    std::optional<std::string> stored(const char* account) {
        auto value = sim_.keychain().copy("com.veskor.pellory", account);
        return value ? std::optional(*value) : std::nullopt;
    }

    platform::ManualMainLoop loop_;
    platform::testing::SimPlatform sim_;
};

TEST_F(AIKeys, StoresTheTrimmedKeyAndSaysHowLong) {
    EXPECT_EQ(storeAPIKey(AIProvider::anthropic, "  sk-é12 \n"), "Saved 6 characters to the keyring.");
    EXPECT_EQ(stored("anthropic-api-key"), "sk-é12");
    EXPECT_EQ(storeAPIKey(AIProvider::anthropic, "second"), "Saved 6 characters to the keyring.");
    EXPECT_EQ(stored("anthropic-api-key"), "second");
    EXPECT_FALSE(storeAPIKey(AIProvider::gemini, " \n "));
    EXPECT_EQ(stored("api-key-gemini"), std::nullopt);
}

TEST_F(AIKeys, RefusedSaveKeepsTheOldKey) {
    ASSERT_TRUE(storeAPIKey(AIProvider::openAI, "old"));
    // Whatever the keychain refuses, the old key is never deleted first.
    sim_.keychain().setFailure(SimKeychain::Operation::update, KeychainStatus::interactionNotAllowed);
    sim_.keychain().setFailure(SimKeychain::Operation::add, KeychainStatus::interactionNotAllowed);
    EXPECT_EQ(storeAPIKey(AIProvider::openAI, "new"),
              std::unexpected(std::string("The key could not be saved to the keyring.")));
    sim_.keychain().setFailure(SimKeychain::Operation::update, std::nullopt);
    sim_.keychain().setFailure(SimKeychain::Operation::add, std::nullopt);
    EXPECT_EQ(stored("api-key-openAI"), "old");
}

TEST_F(AIKeys, RemoveReportsAFailedDelete) {
    ASSERT_TRUE(storeAPIKey(AIProvider::xAI, "k"));
    sim_.keychain().failNext(SimKeychain::Operation::remove, KeychainStatus::interactionNotAllowed);
    const auto failed = removeAPIKey(AIProvider::xAI);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("The key could not be removed from the keyring. ")) << failed.error();
    EXPECT_EQ(stored("api-key-xAI"), "k");
    EXPECT_TRUE(removeAPIKey(AIProvider::xAI));
    EXPECT_EQ(stored("api-key-xAI"), std::nullopt);
    EXPECT_TRUE(removeAPIKey(AIProvider::xAI));  // nothing left to remove
}

}  // namespace
