#include "PlatformKit/testing/OffMainThread.h"
#include "PlatformKit/testing/ScopedEnvironment.h"
#include "PlatformKit/testing/TemporaryHome.h"
#include "devtools/DevIdentity.h"
#include "devtools/tests/DevtoolsTesting.h"

#include <gtest/gtest.h>

namespace pellory {
namespace {

namespace fs = std::filesystem;
using platform::testing::writeFixtureFile;
using Pair = std::pair<std::optional<std::string>, std::optional<std::string>>;

TEST(DevIdentity, ParseGitConfigReadsOnlyTheUserSection) {
    struct Case {
        std::string text;
        Pair parsed;
    };
    const std::vector<Case> cases = {
        {"", {}},
        {"[user]\n\tname = Ada\n\temail = ada@example.org\n", {"Ada", "ada@example.org"}},
        {"[user]\nname = First\nname = Second\n", {"Second", std::nullopt}},
        {"[User]\n  Name = Ada\n", {"Ada", std::nullopt}},
        {"[ user ]\nemail=a@b.c\n", {std::nullopt, "a@b.c"}},
        {"[user \"work\"]\nname = Work\n[core]\nname = Core\n", {}},
        {"name = Before\n[user]\n# name = Comment\n; email = x@y.z\nnoequals\n", {}},
        {"[user]\nname = \"Quoted\"\nemail = a@b.c # home\n", {"\"Quoted\"", "a@b.c # home"}},
        {"[user]\nname =\n", {"", std::nullopt}},
        {"[user]\r\nname = Ada\r\nemail = a@b.c\r\n", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(DevIdentity::parseGitConfig(c.text), c.parsed) << c.text;
}

TEST(DevIdentity, ReadTakesEachKeyFromTheFirstFileThatHasIt) {
    const platform::testing::TemporaryHome temporary;
    const auto home = temporary.path();
    platform::testing::ScopedEnvironment environment(
        {{"XDG_CONFIG_HOME", std::nullopt}, {"SSH_AUTH_SOCK", std::nullopt}});
    writeFixtureFile(home / ".gitconfig", "[user]\n  name = Home Name\n");
    writeFixtureFile(home / ".config/git/config", "[user]\n  name = Xdg Name\n  email = xdg@example.org\n");
    writeFixtureFile(home / ".ssh/id_ed25519", "private");
    writeFixtureFile(home / ".ssh/id_ed25519.pub", "public");
    writeFixtureFile(home / ".ssh/a_rsa.pub", "public");
    writeFixtureFile(home / ".ssh/OLD.PUB", "public");

    auto identity = DevIdentity::read(home);
    EXPECT_EQ(identity,
              (DevIdentity{"Home Name", "xdg@example.org", {"a_rsa.pub", "id_ed25519.pub"}, {}, std::nullopt}));
    EXPECT_EQ(identity.sshSummary(), "No agent is running in this session, so a push has no key to offer.");

    // git follows XDG_CONFIG_HOME, and so does the reading; a file that is not UTF-8 is passed over.
    environment.set("XDG_CONFIG_HOME", (home / "xdg").string());
    environment.set("SSH_AUTH_SOCK", "/run/user/1000/agent.sock");
    writeFixtureFile(home / ".gitconfig", "[user]\n  name = \xff\xfe\n");
    writeFixtureFile(home / "xdg/git/config", "[user]\n  email = moved@example.org\n");
    identity = DevIdentity::read(home);
    EXPECT_EQ(identity.gitName, std::nullopt);
    EXPECT_EQ(identity.gitEmail, "moved@example.org");
    EXPECT_EQ(identity.agentSocket, "/run/user/1000/agent.sock");
}

TEST(DevIdentity, SshSummaryInItsOrder) {
    struct Case {
        DevIdentity identity;
        std::string summary;
    };
    const std::vector<Case> cases = {
        {{{}, {}, {"id.pub"}, {"k [ED25519]"}, std::nullopt},
         "No agent is running in this session, so a push has no key to offer."},
        {{{}, {}, {}, {"a", "b"}, "/s"}, "The agent is holding 2 key(s)."},
        {{{}, {}, {}, {}, "/s"}, "No keys in ~/.ssh and none loaded."},
        {{{}, {}, {"a.pub", "b.pub", "c.pub"}, {}, "/s"},
         "3 key(s) in ~/.ssh, but the agent is holding none \u2014 run ssh-add to load one."},
    };
    for (const auto& c : cases) EXPECT_EQ(c.identity.sshSummary(), c.summary);
}

TEST(DevIdentity, AgentKeysFromSshAddAndNothingOnAnyFailure) {
    const platform::testing::TemporaryHome temporary;
    EXPECT_EQ(DevIdentity::parseAgentKeys("The agent has no identities.\n"), std::vector<std::string>{});
    EXPECT_EQ(DevIdentity::parseAgentKeys("256 SHA256:abc me@host (ED25519)\n\n  3072  SHA256:def  work laptop  (RSA)\n"
                                          "too short\n"),
              (std::vector<std::string>{"me@host (ED25519)", "work laptop (RSA)"}));

    struct Case {
        std::string name;
        std::string body;
        std::vector<std::string> keys;
    };
    const std::vector<Case> cases = {
        {"lists", "[ \"$1\" = -l ] && echo '256 SHA256:abc me@host (ED25519)'\n", {"me@host (ED25519)"}},
        {"no identities", "echo 'The agent has no identities.'\nexit 1\n", {}},
        {"no agent", "echo 'Could not open a connection to your authentication agent.' >&2\nexit 2\n", {}},
        {"hangs", "echo '256 SHA256:abc me@host (ED25519)'\nexec sleep 60\n", {}},
    };
    for (const auto& c : cases) {
        const auto tool = pellory::testing::writeTool(temporary.path(), c.name, c.body);
        EXPECT_EQ(platform::testing::offMainThread(
                      [&] { return DevIdentity::askAgent(std::chrono::milliseconds(500), tool); }),
                  c.keys)
            << c.name;
    }
    EXPECT_TRUE(platform::testing::offMainThread([&] {
                    return DevIdentity::askAgent(std::chrono::seconds(1), temporary.path() / "missing");
                }).empty());
}

TEST(GitIdentity, Validation) {
    struct Case {
        std::string text;
        bool name, email;
    };
    const std::string at = "@example.org";
    const std::vector<Case> cases = {
        {std::string(100, 'n'), true, false},
        {std::string(101, 'n'), false, false},
        {"   \t ", false, false},
        {"  Ada Lovelace  ", true, false},
        {"Ada\nLovelace", false, false},
        {"-Ada", false, false},
        {"--global", false, false},
        {"-a@example.org", false, false},
        {"ada@example.org", true, true},
        {std::string(254 - at.size(), 'a') + at, false, true},
        {std::string(255 - at.size(), 'a') + at, false, false},
        {"ada@localhost", true, false},
        {"ada@.example", true, false},
        {"ada@example.", true, false},
        {"ada lovelace@example.org", true, false},
        {"ada@@example.org", true, true},
        {"a@b@c.d", true, false},
        {"\u00e9l\u00e8ve@\u00e9cole.fr", true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GitIdentity::isValidName(c.text), c.name) << c.text;
        EXPECT_EQ(GitIdentity::isValidEmail(c.text), c.email) << c.text;
    }
}

TEST(GitIdentity, SetRunsGitConfigWithEachValueAsOneArgument) {
    const platform::testing::TemporaryHome temporary;
    const auto calls = temporary.path() / "calls";
    const std::string record = "for a in \"$@\"; do printf '[%s]' \"$a\"; done >> '" + calls.string() + "'\necho >> '" +
                               calls.string() + "'\n";
    const auto git = pellory::testing::writeTool(temporary.path(), "git", record);
    const auto refusing = pellory::testing::writeTool(
        temporary.path(), "refusing",
        record +
            "[ \"$3\" = user.email ] && { printf '  error: could not lock config file\\n' >&2; exit 255; }\nexit 0\n");

    struct Case {
        std::string name, email;
        fs::path git;
        GitIdentity::Result result;
        std::string calls;
    };
    const std::vector<Case> cases = {
        {"  Ada $(rm -rf ~) Lovelace ", " ada@example.org\t", git, GitIdentity::Set{},
         "[config][--global][user.name][Ada $(rm -rf ~) Lovelace]\n[config][--global][user.email][ada@example.org]\n"},
        {"", "not an address", git, GitIdentity::Failed{"That is not a name."}, "<missing>"},
        {"Ada", "-c core.pager=x@y.z", git, GitIdentity::Failed{"That is not an email address."}, "<missing>"},
        {"Ada", "ada@example.org", refusing, GitIdentity::Failed{"error: could not lock config file"},
         "[config][--global][user.name][Ada]\n[config][--global][user.email][ada@example.org]\n"},
    };
    for (const auto& c : cases) {
        fs::remove(calls);
        pellory::testing::NoteRecorder recorder;
        EXPECT_EQ(
            platform::testing::offMainThread([&] { return GitIdentity::set(c.name, c.email, recorder.sink(), c.git); }),
            c.result)
            << c.name;
        EXPECT_EQ(platform::testing::readFixtureFile(calls), c.calls) << c.name;
        EXPECT_EQ(recorder.notes.size(), std::holds_alternative<GitIdentity::Set>(c.result) ? 1u : 0u);
    }
    const auto missing = platform::testing::offMainThread(
        [&] { return GitIdentity::set("Ada", "ada@example.org", {}, temporary.path() / "no-git"); });
    ASSERT_TRUE(std::holds_alternative<GitIdentity::Failed>(missing));
    EXPECT_TRUE(std::get<GitIdentity::Failed>(missing).message.starts_with("git is not available: "));
}

}  // namespace
}  // namespace pellory
