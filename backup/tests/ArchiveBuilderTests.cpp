#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "backup/Archive.h"
#include "backup/ArchiveBuilder.h"
#include "backup/tests/TestSupport.h"

namespace pellory::backup {
namespace {

using Json = nlohmann::json;
using namespace backup::testing;

// Few rounds keep the tests quick; the count travels in the envelope.
constexpr std::int64_t testRounds = 1000;

Archive::Secrets someSecrets() {
    return {{vaultEntry(1, VaultKind::card), vaultEntry(2, VaultKind::apiKey)},
            {{"anthropic-api-key", "sk-ant-1"}, {"api-key-openAI", "sk-2"}}};
}

ArchiveBuilder::Parts withSecrets(std::optional<std::string> passphrase) {
    ArchiveBuilder::Parts parts;
    parts.date = march1st();
    parts.app = "1.4 (212)";
    parts.machine = "desk";
    parts.secrets = someSecrets();
    parts.passphrase = std::move(passphrase);
    return parts;
}

Archive sealedArchive(const std::string& passphrase) {
    auto built = ArchiveBuilder::build(withSecrets(passphrase), testRounds);
    EXPECT_TRUE(built.has_value());
    return *built;
}

TEST(ArchiveBuilder, SealedSecretsOpenWithTheirPassphraseOnlyAfterTheFileRoundTrip) {
    const Archive built = sealedArchive("correct horse");
    ASSERT_TRUE(built.secrets.has_value());
    EXPECT_EQ(built.secrets->iterations, testRounds);
    EXPECT_EQ(built.secrets->protection, VaultCrypto::Protection::passphrase);
    EXPECT_EQ(built.contents(), (Archive::Contents{false, 0, 0, false, true}));
    // Nothing secret is readable in the file.
    const std::string file = ArchiveFile::encode(built);
    for (const char* secret : {"sk-ant-1", "secret 1", "entry 2", "anthropic-api-key"})
        EXPECT_EQ(file.find(secret), std::string::npos) << secret;

    auto read = ArchiveFile::decode(file);
    ASSERT_TRUE(read.has_value());
    auto opened = ArchiveBuilder::secrets(*read, "correct horse");
    ASSERT_TRUE(opened.has_value()) << opened.error().description();
    EXPECT_EQ(*opened, someSecrets());
    EXPECT_TRUE(ArchiveBuilder::opens(*read, "correct horse"));

    EXPECT_EQ(ArchiveBuilder::secrets(*read, "Correct horse").error(), ArchiveError::wrongPassphrase());
    EXPECT_FALSE(ArchiveBuilder::opens(*read, "Correct horse"));
    EXPECT_FALSE(ArchiveBuilder::opens(*read, ""));
}

TEST(ArchiveBuilder, AlteredOrForeignEnvelopesOpenAsDamaged) {
    const Archive good = sealedArchive("pass phrase");
    struct Case {
        const char* name;
        void (*alter)(VaultCrypto::Envelope&);
    };
    const std::vector<Case> cases{
        {"payload byte flipped", [](VaultCrypto::Envelope& e) { e.payload[e.payload.size() / 2] ^= 0x01; }},
        {"payload cut short", [](VaultCrypto::Envelope& e) { e.payload.resize(10); }},
        {"no rounds", [](VaultCrypto::Envelope& e) { e.iterations = 0; }},
        {"too many rounds", [](VaultCrypto::Envelope& e) { e.iterations = 20'000'001; }},
        {"not passphrase-protected",
         [](VaultCrypto::Envelope& e) { e.protection = VaultCrypto::Protection::unprotected; }},
        {"verifier cut short", [](VaultCrypto::Envelope& e) { e.verifier.resize(5); }},
    };
    for (const Case& c : cases) {
        Archive archive = good;
        c.alter(*archive.secrets);
        auto opened = ArchiveBuilder::secrets(archive, "pass phrase");
        ASSERT_FALSE(opened.has_value()) << c.name;
        EXPECT_EQ(opened.error(), ArchiveError::damaged()) << c.name;
    }
}

TEST(ArchiveBuilder, SealedPlaintextNeedsBothOfItsKeys) {
    const std::string plaintext = encodeSecrets(someSecrets());
    const Json object = Json::parse(plaintext);
    EXPECT_EQ(plaintext.find('\n'), std::string::npos);
    EXPECT_EQ(object["apiKeys"]["api-key-openAI"], "sk-2");
    EXPECT_DOUBLE_EQ(object["vault"][0]["updated"].get<double>(), 8e8 + 1);
    EXPECT_EQ(decodeSecrets(plaintext), someSecrets());
    EXPECT_EQ(decodeSecrets(R"({"vault": [], "apiKeys": {}})"), Archive::Secrets{});

    for (const char* bad :
         {R"({"vault": []})", R"({"apiKeys": {}})", R"({"vault": {}, "apiKeys": {}})",
          R"({"vault": [], "apiKeys": {"a": 1}})", R"({"vault": [{"id": 1}], "apiKeys": {}})", "[]", "not json"})
        EXPECT_FALSE(decodeSecrets(bad).has_value()) << bad;
}

TEST(ArchiveBuilder, WhatGoesInDecidesWhetherThereIsAnArchive) {
    struct Case {
        const char* name;
        ArchiveBuilder::Parts parts;
        std::optional<ArchiveError> error;
    };
    auto parts = [](auto change) {
        ArchiveBuilder::Parts p;
        p.date = march1st();
        change(p);
        return p;
    };
    const std::vector<Case> cases{
        {"secrets with a key and an empty passphrase", parts([](auto& p) {
             p.secrets = Archive::Secrets{{}, {{"api-key-xAI", "k"}}}, p.passphrase = "";
         }),
         ArchiveError::wrongPassphrase()},
        {"secrets with an entry and no passphrase", parts([](auto& p) {
             p.secrets = Archive::Secrets{{vaultEntry(1, VaultKind::bank)}, {}};
         }),
         ArchiveError::wrongPassphrase()},
        {"empty secrets and nothing else", parts([](auto& p) { p.secrets = Archive::Secrets{}; }),
         ArchiveError::nothingSelected()},
        {"only an empty note", parts([](auto& p) { p.notepad = ""; }), ArchiveError::nothingSelected()},
        {"only an empty list of bindings", parts([](auto& p) { p.bindings.emplace(); }),
         ArchiveError::nothingSelected()},
        {"only unreadable bindings", parts([](auto& p) { p.bindings.emplace(), p.unreadableBindings = {"{}"}; }),
         ArchiveError::nothingSelected()},
        {"nothing at all", parts([](auto&) {}), ArchiveError::nothingSelected()},
        {"empty secrets beside a note, no passphrase",
         parts([](auto& p) { p.secrets = Archive::Secrets{}, p.notepad = "n"; }), std::nullopt},
        {"an empty list of tweaks", parts([](auto& p) { p.tweaks.emplace(); }), ArchiveError::nothingSelected()},
    };
    for (const Case& c : cases) {
        auto built = ArchiveBuilder::build(c.parts, testRounds);
        if (c.error) {
            ASSERT_FALSE(built.has_value()) << c.name;
            EXPECT_EQ(built.error(), BuildError{*c.error}) << c.name;
            EXPECT_EQ(built.error().description(), c.error->description());
        } else {
            ASSERT_TRUE(built.has_value()) << c.name;
            EXPECT_FALSE(built->secrets.has_value()) << c.name;
        }
    }
}

TEST(ArchiveBuilder, PartsGoInUnchangedAndAnEmptyNoteIsLeftOut) {
    ArchiveBuilder::Parts parts;
    parts.date = march1st();
    parts.app = "1.4 (212)";
    parts.machine = "desk";
    parts.settings = Bytes{1, 2, 3};
    parts.bindings.emplace();
    parts.tweaks = std::vector<std::string>{"t1"};
    parts.notepad = "";
    auto built = ArchiveBuilder::build(parts, testRounds);
    ASSERT_TRUE(built.has_value());
    EXPECT_EQ(built->format, "pellory-backup");
    EXPECT_EQ(built->version, 1);
    EXPECT_EQ(built->createdAt, march1st());
    EXPECT_EQ(built->settings, (Bytes{1, 2, 3}));
    EXPECT_EQ(built->bindings, std::vector<Mapping>{});
    EXPECT_EQ(built->tweaks, std::vector<std::string>{"t1"});
    EXPECT_FALSE(built->notepad.has_value());
    EXPECT_EQ(Json::parse(ArchiveFile::encode(*built))["bindings"], Json::array());

    // The passphrase is used as typed: spaces are a passphrase, and trimming does not open it.
    const Archive spaced = sealedArchive("   ");
    EXPECT_TRUE(ArchiveBuilder::opens(spaced, "   "));
    EXPECT_FALSE(ArchiveBuilder::opens(spaced, ""));
    EXPECT_TRUE(ArchiveBuilder::opens(*built, "anything"));  // nothing sealed
    EXPECT_EQ(ArchiveBuilder::secrets(*built, "anything"), Archive::Secrets{});
}

TEST(ArchiveBuilder, ASealingFailureComesThroughAsTheVaultsOwn) {
    const auto previous = VaultCrypto::setRandomSource([](std::span<std::uint8_t>) { return false; });
    auto built = ArchiveBuilder::build(withSecrets("pass phrase"), testRounds);
    VaultCrypto::setRandomSource(previous);
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(built.error(), BuildError{VaultCrypto::randomUnavailable});
    EXPECT_EQ(built.error().description(), VaultCrypto::randomUnavailable.description());
}

}  // namespace
}  // namespace pellory::backup
