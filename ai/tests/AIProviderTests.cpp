#include <gtest/gtest.h>

#include "ai/AIProvider.h"
#include "ai/OnDeviceModel.h"

using namespace pellory::ai;

TEST(AIProvider, RawValuesRoundTripExactly) {
    ASSERT_EQ(provider::allCases().size(), 7u);
    for (AIProvider p : provider::allCases()) EXPECT_EQ(provider::fromRawValue(provider::rawValue(p)), p);
    for (const char* raw : {"OpenAI", "Anthropic", "", "onDevice "}) {
        EXPECT_EQ(provider::fromRawValue(raw), std::nullopt) << raw;
    }
}

TEST(AIProvider, KeychainAccountsAndNeeds) {
    struct Case {
        AIProvider provider;
        const char* account;
        AIFamily family;
        bool needsKey, needsBase;
    };
    const Case cases[] = {
        {AIProvider::anthropic, "anthropic-api-key", AIFamily::anthropic, true, false},
        {AIProvider::openAI, "api-key-openAI", AIFamily::openAICompatible, true, false},
        {AIProvider::gemini, "api-key-gemini", AIFamily::gemini, true, false},
        {AIProvider::openRouter, "api-key-openRouter", AIFamily::openAICompatible, true, false},
        {AIProvider::xAI, "api-key-xAI", AIFamily::openAICompatible, true, false},
        {AIProvider::custom, "api-key-custom", AIFamily::openAICompatible, true, true},
        {AIProvider::onDevice, "api-key-onDevice", AIFamily::onDevice, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(provider::rawValue(c.provider));
        EXPECT_EQ(provider::keychainAccount(c.provider), c.account);
        EXPECT_EQ(provider::family(c.provider), c.family);
        EXPECT_EQ(provider::needsAPIKey(c.provider), c.needsKey);
        EXPECT_EQ(provider::needsBaseURL(c.provider), c.needsBase);
        EXPECT_EQ(provider::isFree(c.provider), c.provider == AIProvider::onDevice);
        EXPECT_EQ(provider::defaultModel(c.provider), c.provider == AIProvider::anthropic ? "claude-opus-5" : "");
        const auto base = provider::defaultBaseURL(c.provider);
        EXPECT_TRUE(base.empty() ? c.provider == AIProvider::custom || c.provider == AIProvider::onDevice
                                 : base.starts_with("https://"));
    }
    EXPECT_EQ(provider::keyHint(AIProvider::xAI), "Paste your xAI (Grok) key");
    EXPECT_EQ(provider::keyHint(AIProvider::custom), "The key your endpoint expects");
}

TEST(OnDeviceModel, ReportsItselfUnavailableHere) {
    const auto readiness = OnDeviceModel::readiness();
    EXPECT_FALSE(readiness.isReady());
    EXPECT_FALSE(readiness.canBeFixedInSettings());
    EXPECT_EQ(readiness.summary(), "Not available on this system");
    EXPECT_EQ(OnDeviceModel::answer("Explain.", "text", 1024).error(),
              AIError::onDevice("The on-device model is not available on this system."));
    EXPECT_EQ((OnDeviceModel::Readiness{OnDeviceModel::Readiness::Kind::ready, "On-device model"}).explanation(),
              "Ready — On-device model, running on this computer. Nothing is sent anywhere.");
}
