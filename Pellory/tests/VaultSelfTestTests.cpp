// The vault self-test over the in-memory keychain, at a lower derivation cost; the real keyring is
// exercised by the process tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "CoreKit/logs/DiagnosticLog.h"
#include "Pellory/VaultSelfTest.h"
#include "PlatformKit/files/Files.h"
#include "PlatformKit/testing/SimPlatform.h"
#include "PlatformKit/testing/TemporaryHome.h"
#include "VaultKit/VaultKeychain.h"

namespace pellory {
namespace {

using platform::KeychainStatus;
using platform::SimKeychain;
using platform::testing::SimPlatform;
using platform::testing::TemporaryHome;

constexpr std::int64_t fastRounds = VaultCrypto::minimumIterations;

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

class VaultSelfTestTest : public ::testing::Test {
protected:
    int run() {
        report_ = std::make_unique<Diagnostics::Report>();
        return VaultSelfTest::run(*report_, log_, fastRounds);
    }
    std::vector<std::string> lines() const { return linesOf(report_->text()); }
    bool printed(const std::string& line) const {
        const auto all = lines();
        return std::find(all.begin(), all.end(), line) != all.end();
    }
    std::string logged() { return log_.contents(); }

    TemporaryHome home_;
    SimPlatform sim_;
    DiagnosticLog log_{home_.path() / "logs"};
    std::unique_ptr<Diagnostics::Report> report_;
};

TEST(VaultSelfTestLeaks, TextsAreFoundByteForByteInTheirOwnOrder) {
    const std::array<std::string_view, 3> texts{VaultSelfTest::dummySecret, VaultSelfTest::entryTitle, "apiKey"};
    using Found = std::vector<std::string_view>;
    const struct {
        std::string bytes;
        Found expected;
    } cases[] = {
        {"{\"salt\":\"c2FsdA==\"}", {}},
        {"apiKey then SelftestEntry", {"SelftestEntry", "apiKey"}},
        // Bytes that are no valid UTF-8 hide nothing.
        {std::string("\xff\xfe") + "ab-dummykey-noble-4e8d" + "\xc3", {VaultSelfTest::dummySecret}},
        {std::string("Selftest\0Entry", 14), {}},
    };
    for (const auto& c : cases) EXPECT_EQ(VaultSelfTest::foundIn(c.bytes, texts), c.expected) << c.bytes;
}

TEST_F(VaultSelfTestTest, PassesTwiceInARowAndLeavesOnlyTheSealedProbeVault) {
    for (int time = 0; time < 2; ++time) {
        ASSERT_EQ(run(), 0) << report_->text();
        const auto all = lines();
        ASSERT_GE(all.size(), 3u);
        EXPECT_EQ(all[0], "Vault self-test");
        EXPECT_TRUE(all[2].starts_with("sealed in ")) << all[2];
        EXPECT_TRUE(all[2].ends_with("ms (100000 rounds)")) << all[2];
        for (const char* line :
             {"stored under service com.veskor.pellory.selftest.vault",
              "✓ the stored bytes contain no secret, no name and no kind", "✓ a wrong passphrase is refused",
              "✓ the right one gives the value back", "── with no passphrase, for comparison",
              "✓ the payload is plain text, as an unprotected vault should be",
              "  stored under com.veskor.pellory.selftest.vault-open",
              "✓ the diagnostic log holds no passphrase and no secret",
              "  secret-tool lookup service com.veskor.pellory.selftest.vault account envelope"})
            EXPECT_TRUE(printed(line)) << line << "\n" << report_->text();
        const auto items = sim_.keychain().items();
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].service, VaultSelfTest::sealedService);
        EXPECT_EQ(items[0].account, VaultKeychain::envelopeAccount);
    }
    // Every printed line is noted, and the log holds none of the secrets.
    const std::string log = logged();
    for (const auto& line : lines()) {
        if (!line.empty()) {
            EXPECT_NE(log.find("[selftest] " + line), std::string::npos) << line;
        }
    }
    for (std::string_view secret : {VaultSelfTest::passphrase, VaultSelfTest::dummySecret})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

// Each failure says what went wrong; those after the store go on to the end.
TEST_F(VaultSelfTestTest, AKeychainThatRefusesOrCannotBeReadFailsTheRunWithItsSentence) {
    const struct {
        const char* what;
        void (*arrange)(SimKeychain&);
        std::string line;
        bool goesOn;
    } cases[] = {
        {"no Secret Service",
         [](SimKeychain& keychain) { keychain.failNext(SimKeychain::Operation::update, KeychainStatus::unavailable); },
         "✗ could not store it: " + VaultError::from(KeychainStatus::unavailable).description(), false},
        {"a locked keyring",
         [](SimKeychain& keychain) {
             keychain.failNext(SimKeychain::Operation::update, KeychainStatus::interactionNotAllowed);
         },
         "✗ could not store it: The keyring is locked. Unlock it and try again.", false},
        {"an unreadable item",
         [](SimKeychain& keychain) { keychain.failNext(SimKeychain::Operation::copy, KeychainStatus::ioError); },
         "✗ could not read the bytes back to inspect them (" +
             std::to_string(static_cast<int>(KeychainStatus::ioError)) + ")",
         true},
    };
    for (const auto& c : cases) {
        c.arrange(sim_.keychain());
        EXPECT_EQ(run(), 1) << c.what;
        EXPECT_TRUE(printed(c.line)) << c.what << "\n" << report_->text();
        EXPECT_EQ(printed("✓ a wrong passphrase is refused"), c.goesOn) << c.what;
        EXPECT_EQ(printed("Clean up with:"), c.goesOn) << c.what;
        for (auto& item : sim_.keychain().items()) sim_.keychain().remove(item.service, item.account);
    }
}

// What the self-test noted earlier in its log counts too.
TEST_F(VaultSelfTestTest, ASecretAlreadyInTheLogFailsTheRun) {
    log_.note("selftest", "pasted by mistake: " + std::string(VaultSelfTest::passphrase));
    EXPECT_EQ(run(), 1);
    EXPECT_TRUE(printed("✗ the diagnostic log leaks the passphrase")) << report_->text();
    EXPECT_TRUE(printed("✓ the right one gives the value back"));
}

}  // namespace
}  // namespace pellory
