#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CoreKit/system/Keychain.h"
#include "PlatformKit/Platform.h"
#include "PlatformKit/keychain/SimKeychain.h"

namespace pellory {
namespace {

using platform::KeychainStatus;
using platform::SimKeychain;
using Operation = SimKeychain::Operation;
using Item = SimKeychain::Item;

const std::string ourService(Keychain::service);
constexpr const char* account = "api-key-openai";

class KeychainTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = platform::installedBackends().keychain;
        platform::installKeychain(sim_);
    }
    void TearDown() override { platform::installKeychain(previous_); }

    std::shared_ptr<SimKeychain> sim_ = std::make_shared<SimKeychain>();

private:
    std::shared_ptr<platform::KeychainBackend> previous_;
};

TEST_F(KeychainTest, SetTwiceLeavesOneItemHoldingTheNewValue) {
    ASSERT_TRUE(Keychain::set("sk-first", Keychain::anthropicKeyAccount));
    ASSERT_TRUE(Keychain::set("sk-second", Keychain::anthropicKeyAccount));

    EXPECT_EQ(sim_->items(), (std::vector<Item>{{ourService, "anthropic-api-key", "sk-second"}}));
    EXPECT_EQ(Keychain::get(Keychain::anthropicKeyAccount), "sk-second");
}

TEST_F(KeychainTest, MissingAccountReadsAbsentAndDeletesAsFalse) {
    EXPECT_EQ(Keychain::get(account), std::nullopt);
    EXPECT_FALSE(Keychain::delete_(account));

    ASSERT_TRUE(Keychain::set("sk-1", account));
    EXPECT_TRUE(Keychain::delete_(account));
    EXPECT_EQ(Keychain::get(account), std::nullopt);
    EXPECT_FALSE(Keychain::delete_(account));
    EXPECT_TRUE(sim_->items().empty());
}

// A secret that is there but cannot be read is not the same as none: a caller that would put it
// back later must be able to tell.
TEST_F(KeychainTest, ReadTellsAnUnreadableSecretFromAnAbsentOne) {
    const auto absent = Keychain::read(account);
    ASSERT_TRUE(absent.has_value());
    EXPECT_EQ(*absent, std::nullopt);
    ASSERT_TRUE(Keychain::set("sk-1", account));
    const auto present = Keychain::read(account);
    ASSERT_TRUE(present.has_value());
    EXPECT_EQ(*present, "sk-1");

    sim_->failNext(Operation::copy, KeychainStatus::interactionNotAllowed);
    EXPECT_EQ(Keychain::read(account).error(), KeychainStatus::interactionNotAllowed);
    ASSERT_EQ(sim_->add(ourService, "not-text", "\xff\xfe"), KeychainStatus::success);
    EXPECT_EQ(Keychain::read("not-text").error(), KeychainStatus::ioError);
}

TEST_F(KeychainTest, NonASCIIValuesReadBackIdentical) {
    const std::vector<std::string> values = {
        "pässwörd", "ключ-🔑-鍵", "tab\tand\nnewline", std::string("nul\0inside", 10), "",
    };
    for (const auto& value : values) {
        SCOPED_TRACE(value);
        ASSERT_TRUE(Keychain::set(value, account));
        EXPECT_EQ(Keychain::get(account), value);
    }
}

TEST_F(KeychainTest, OtherServicesItemsAreNeverTouched) {
    ASSERT_EQ(sim_->add("com.example.other", account, "theirs"), KeychainStatus::success);

    EXPECT_EQ(Keychain::get(account), std::nullopt);
    ASSERT_TRUE(Keychain::set("ours", account));
    ASSERT_TRUE(Keychain::set("ours again", account));
    EXPECT_TRUE(Keychain::delete_(account));

    EXPECT_EQ(sim_->items(), (std::vector<Item>{{"com.example.other", account, "theirs"}}));
}

// A keyring that refuses writes must leave the previous secret readable: replacing it by
// delete-then-add would lose it.
TEST_F(KeychainTest, FailedWriteKeepsTheOldSecret) {
    for (const KeychainStatus status : {KeychainStatus::ioError, KeychainStatus::interactionNotAllowed,
                                        KeychainStatus::authorizationFailed, KeychainStatus::unavailable}) {
        SCOPED_TRACE(std::string(platform::description(status)));
        ASSERT_TRUE(Keychain::set("sk-old", account));
        sim_->setFailure(Operation::add, status);
        sim_->setFailure(Operation::update, status);

        EXPECT_FALSE(Keychain::set("sk-new", account));

        sim_->setFailure(Operation::add, std::nullopt);
        sim_->setFailure(Operation::update, std::nullopt);
        EXPECT_EQ(Keychain::get(account), "sk-old");
    }
    EXPECT_EQ(sim_->items().size(), 1u);
}

TEST_F(KeychainTest, FailedAddOfANewAccountStoresNothingAndSaysSo) {
    sim_->failNext(Operation::add, KeychainStatus::authorizationFailed);

    EXPECT_FALSE(Keychain::set("sk-new", account));
    EXPECT_TRUE(sim_->items().empty());
    EXPECT_TRUE(Keychain::set("sk-new", account));
}

// Another writer adds the item between our update and our add: ours still wins, in place.
TEST_F(KeychainTest, ItemAddedConcurrentlyIsUpdatedRatherThanDuplicated) {
    ASSERT_EQ(sim_->add(ourService, account, "theirs"), KeychainStatus::success);
    sim_->failNext(Operation::update, KeychainStatus::itemNotFound);

    EXPECT_TRUE(Keychain::set("ours", account));
    EXPECT_EQ(sim_->items(), (std::vector<Item>{{ourService, account, "ours"}}));
}

TEST_F(KeychainTest, ValueThatIsNotUTF8IsRefusedAndTheOldSecretStays) {
    ASSERT_TRUE(Keychain::set("sk-old", account));

    EXPECT_FALSE(Keychain::set("\xff\xfe-latin1-\xe9", account));
    EXPECT_EQ(Keychain::get(account), "sk-old");
}

TEST_F(KeychainTest, StoredDataThatIsNotUTF8ReadsAbsent) {
    ASSERT_EQ(sim_->add(ourService, account, "\xc3\x28"), KeychainStatus::success);

    EXPECT_EQ(Keychain::get(account), std::nullopt);
}

TEST_F(KeychainTest, BackendFailuresReadAbsentAndDeleteAsFalse) {
    ASSERT_TRUE(Keychain::set("sk-1", account));
    for (const KeychainStatus status :
         {KeychainStatus::interactionNotAllowed, KeychainStatus::unavailable, KeychainStatus::ioError}) {
        SCOPED_TRACE(std::string(platform::description(status)));
        sim_->failNext(Operation::copy, status);
        sim_->failNext(Operation::remove, status);

        EXPECT_EQ(Keychain::get(account), std::nullopt);
        EXPECT_FALSE(Keychain::delete_(account));
        EXPECT_EQ(Keychain::get(account), "sk-1");
    }
}

}  // namespace
}  // namespace pellory
