#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "PlatformKit/codeidentity/EmbeddedIdentity.h"
#include "PlatformKit/codeidentity/PeerProcess.h"
#include "PlatformKit/files/Files.h"
#include "PlatformKit/testing/TemporaryHome.h"
#include "signing/CodeIdentity.h"

// This test program is a signed build of a team, so that its own identity can be read back.
PELLORY_DECLARE_CODE_IDENTITY_FOR_TEAM("ABCDE12345", "com.veskor.pellory.signing-tests", "3.1");

namespace pellory {
namespace {

namespace fs = std::filesystem;
using platform::testing::TemporaryHome;

const std::string teamClause =
    "anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] exists and certificate "
    "leaf[field.1.2.840.113635.100.6.1.13] exists and certificate leaf[subject.OU] = \"ABCDE12345\"";

bool isLowerHexDigest(const std::optional<std::string>& digest) {
    return digest && digest->size() == 64 && digest->find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(CodeIdentityTest, RunningProgramHasItsTeamAndDigest) {
    EXPECT_EQ(CodeIdentity::ownTeamID(), "ABCDE12345");
    const auto own = CodeIdentity::ownCDHash();
    EXPECT_TRUE(isLowerHexDigest(own));
    EXPECT_EQ(CodeIdentity::cdHash("/proc/self/exe"), own);
}

TEST(CodeIdentityTest, PathsWithoutExecutableCodeHaveNoHash) {
    TemporaryHome home;
    const fs::path text = home.path() / "script.sh";
    platform::testing::writeFixtureFile(text, "#!/bin/sh\nexit 0\n");
    const fs::path truncated = home.path() / "truncated";
    platform::testing::writeFixtureFile(truncated,
                                        "\x7f"
                                        "ELF\x02\x01\x01");
    for (const fs::path& path : {text, truncated, home.path(), home.path() / "missing"})
        EXPECT_EQ(CodeIdentity::cdHash(path), std::nullopt) << path;
}

TEST(CodeIdentityTest, RequirementTextsAreBuiltClauseByClause) {
    const std::string identifierText = teamClause + " and identifier \"com.veskor.pellory.netfilter\"";
    EXPECT_EQ(CodeIdentity::identifierRequirement("ABCDE12345", "com.veskor.pellory.netfilter"), identifierText);
    EXPECT_EQ(CodeIdentity::clientRequirement("ABCDE12345", "com.veskor.pellory.netfilter", std::nullopt),
              identifierText);
    EXPECT_EQ(CodeIdentity::clientRequirement("ABCDE12345", "com.veskor.pellory.netfilter", "1.4.2"),
              identifierText + " and info[CFBundleVersion] >= \"1.4.2\"");
    EXPECT_EQ(CodeIdentity::clientRequirement("0123456789", "A-z.9", "812"),
              "anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] exists and certificate "
              "leaf[field.1.2.840.113635.100.6.1.13] exists and certificate leaf[subject.OU] = \"0123456789\" "
              "and identifier \"A-z.9\" and info[CFBundleVersion] >= \"812\"");

    for (const auto& text : {*CodeIdentity::identifierRequirement("ABCDE12345", "com.example"),
                             *CodeIdentity::clientRequirement("ABCDE12345", "com.example", "1.4.2")})
        EXPECT_TRUE(CodeIdentity::isValidRequirement(text)) << text;
}

TEST(CodeIdentityTest, ValuesFailingTheirCheckGiveNoRequirement) {
    const std::vector<std::optional<std::string>> teams = {
        std::nullopt, "", "ABCDE1234", "ABCDE123456", "ABCDe12345", "ABCDE 1234", "ABCDEFGH\xc3\x89", "ABCDE1234\"",
    };
    for (const auto& team : teams) {
        EXPECT_EQ(CodeIdentity::identifierRequirement(team, "com.example"), std::nullopt) << team.value_or("<none>");
        EXPECT_EQ(CodeIdentity::clientRequirement(team, "com.example", "1"), std::nullopt) << team.value_or("<none>");
    }
    for (const std::string identifier : {"", "com.example app", "com_example", "com\"example", "com.example\\",
                                         "com.example\"and anchor apple", "caf\xc3\xa9"}) {
        EXPECT_EQ(CodeIdentity::identifierRequirement("ABCDE12345", identifier), std::nullopt) << identifier;
        EXPECT_EQ(CodeIdentity::clientRequirement("ABCDE12345", identifier, std::nullopt), std::nullopt) << identifier;
    }
    // A malformed minimum build gives no requirement at all, not one without the version clause.
    for (const std::string build : {"", "1.", ".1", "1..2", "1a", "1.4.2 ", "-1", "1,2", "\"1\""})
        EXPECT_EQ(CodeIdentity::clientRequirement("ABCDE12345", "com.example", build), std::nullopt) << build;
    EXPECT_EQ(CodeIdentity::clientRequirement("ABCDE12345", "com.example", "0"),
              teamClause + " and identifier \"com.example\" and info[CFBundleVersion] >= \"0\"");
}

TEST(CodeIdentityTest, MalformedRequirementsAreInvalid) {
    const std::string valid = *CodeIdentity::identifierRequirement("ABCDE12345", "com.example");
    const std::vector<std::string> texts = {
        "",       valid + " and", valid.substr(0, valid.size() - 1),
        "anchor", valid + " or",  "identifier \"a\" and and identifier \"b\"",
    };
    for (const auto& text : texts) EXPECT_FALSE(CodeIdentity::isValidRequirement(text)) << text;
}

struct EvaluateCase {
    std::string name;
    std::string requirement;
    PeerIdentity peer;
    bool accepted;
};

TEST(CodeIdentityTest, EvaluateAcceptsOnlyOurUserRunningPinnedCode) {
    const std::string digest(64, 'a');
    const PeerIdentity peer{platform::ownUserID(), digest,
                            platform::EmbeddedIdentity{"ABCDE12345", "com.example.peer", "1.4.2"}};
    auto with = [&](auto change) {
        PeerIdentity changed = peer;
        change(changed);
        return changed;
    };
    const std::string client = *CodeIdentity::clientRequirement("ABCDE12345", "com.example.peer", "1.4.2");
    auto minimum = [](const std::string& build) {
        return *CodeIdentity::clientRequirement("ABCDE12345", "com.example.peer", build);
    };
    const std::string byDigest = "cdhash H\"" + digest + "\" and identifier \"com.example.peer\"";

    const std::vector<EvaluateCase> cases = {
        {"same team", client, peer, true},
        {"other team", client, with([](auto& p) { p.identity->team = "ZZZZZ99999"; }), false},
        {"peer without a team", client, with([](auto& p) { p.identity->team = ""; }), false},
        {"malformed team never matches",
         teamClause.substr(0, teamClause.find("leaf[subject")) + "leaf[subject.OU] = \"abcde12345\"",
         with([](auto& p) { p.identity->team = "abcde12345"; }), false},
        {"other user", client, with([](auto& p) { p.uid += 1; }), false},
        {"no identity", client, with([](auto& p) { p.identity.reset(); }), false},
        {"other identifier", client, with([](auto& p) { p.identity->identifier = "com.example.other"; }), false},
        {"unparsable requirement", client + " and", peer, false},
        {"digest matches", byDigest, with([](auto& p) { p.identity->team = ""; }), true},
        {"digest matches in upper case", byDigest, with([](auto& p) { p.cdHash = std::string(64, 'A'); }), true},
        {"digest differs", byDigest, with([](auto& p) { p.cdHash = std::string(64, 'b'); }), false},
        {"digest unknown", byDigest, with([](auto& p) { p.cdHash.reset(); }), false},
        {"build equal to the minimum", minimum("1.4.2"), peer, true},
        {"shorter build counts missing parts as 0", minimum("1.4"), peer, true},
        {"leading zeros", minimum("01.04.002"), peer, true},
        {"build too low", minimum("1.4.10"), peer, false},
        {"build too low by a major part", minimum("2"), peer, false},
        {"peer build malformed", minimum("1"), with([](auto& p) { p.identity->build = "1.x"; }), false},
        {"team identifier clause", "team identifier \"ABCDE12345\" and identifier \"com.example.peer\"", peer, true},
        {"identifier alone pins nothing", "identifier \"com.example.peer\"", peer, false},
        {"an excluded digest pins nothing", "!cdhash H\"00\" and identifier \"com.example.peer\"", peer, false},
        {"a team alternative pins nothing", "anchor apple generic or identifier \"com.example.peer\"", peer, false},
        {"only the leaf carries the team", "certificate root[subject.OU] = \"ABCDE12345\"", peer, false},
        {"unknown information", "anchor apple and info[CFBundleName] = \"x\"", peer, false},
    };
    for (const auto& [name, requirement, who, accepted] : cases)
        EXPECT_EQ(CodeIdentity::evaluate(requirement, who), accepted) << name;
}

TEST(CodeIdentityTest, PeerOverSocketIsCheckedAgainstItsOwnExecutable) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    const auto process = platform::peerOfSocket(fds[1]);
    ::close(fds[0]);
    ::close(fds[1]);
    ASSERT_TRUE(process);
    const PeerIdentity peer{process->uid, CodeIdentity::cdHash(process->executable),
                            platform::readEmbeddedIdentity(process->executable)};

    const auto team = CodeIdentity::ownTeamID();
    EXPECT_TRUE(
        CodeIdentity::evaluate(*CodeIdentity::clientRequirement(team, "com.veskor.pellory.signing-tests", "3"), peer));
    EXPECT_FALSE(CodeIdentity::evaluate(
        *CodeIdentity::clientRequirement(team, "com.veskor.pellory.signing-tests", "3.2"), peer));
    EXPECT_TRUE(CodeIdentity::evaluate("cdhash H\"" + *CodeIdentity::ownCDHash() + "\"", peer));
}

}  // namespace
}  // namespace pellory
