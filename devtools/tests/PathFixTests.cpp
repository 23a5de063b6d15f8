#include "PlatformKit/testing/OffMainThread.h"
#include "PlatformKit/testing/TemporaryHome.h"
#include "devtools/PathFix.h"
#include "devtools/tests/DevtoolsTesting.h"

#include <gtest/gtest.h>

namespace pellory {
namespace {

using Result = PrivilegedCommand::Result;

TEST(PathFix, ShellWordsAndCommands) {
    const std::vector<std::pair<std::string, std::string>> words = {
        {"/usr/local/bin", "/usr/local/bin"},
        {"/home/me/My Tools/bin", "'/home/me/My Tools/bin'"},
        {"it's", "'it'\\''s'"},
        {"", "''"},
        {"-rf", "'-rf'"},
        {"a:b,c@d%e+f", "a:b,c@d%e+f"},
        {"caf\xc3\xa9", "'caf\xc3\xa9'"},
    };
    for (const auto& [text, word] : words) EXPECT_EQ(PathFix::word(text), word) << text;

    struct Case {
        PathFix fix;
        std::string title, question, command;
    };
    const std::vector<Case> cases = {
        {PathFix::createFolder("/usr/local/bin", true), "Create Folder", "Create /usr/local/bin?",
         "mkdir /usr/local/bin && chown root:root /usr/local/bin && chmod 755 /usr/local/bin"},
        {PathFix::createFolder("/usr/local/sbin", false), "Create Folder", "Create /usr/local/sbin?",
         "mkdir -p /usr/local && mkdir /usr/local/sbin && chown root:root /usr/local/sbin && chmod 755 "
         "/usr/local/sbin"},
        {PathFix::removeDeclaration("/etc/profile.d/my tool.sh"), "Delete File", "Delete /etc/profile.d/my tool.sh?",
         "rm '/etc/profile.d/my tool.sh'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.fix.title(), c.title);
        EXPECT_EQ(c.fix.question(), c.question);
        EXPECT_EQ(c.fix.command(), c.command);
        EXPECT_TRUE(c.fix.needsAdministrator());
    }

    EXPECT_EQ(PathFix::recreate("/etc/profile.d/my tool.sh", {"export PATH=/opt/x:$PATH"}),
              "echo 'export PATH=/opt/x:$PATH' | sudo tee '/etc/profile.d/my tool.sh'");
    EXPECT_EQ(PathFix::recreate("/etc/profile.d/t.sh", {"# it's", "", "a\\b"}),
              "printf '%s\\n' '# it'\\''s' '' 'a\\b' | sudo tee /etc/profile.d/t.sh");
    EXPECT_EQ(PathFix::writer({}), "printf '%s\\n' ");
    EXPECT_EQ(PathFix::writer({"-n"}), "printf '%s\\n' '-n'");
}

TEST(PrivilegedCommand, RefusalsComeBeforeAnythingRuns) {
    EXPECT_EQ(PrivilegedCommand::refusal("rm '/etc/profile.d/my tool.sh'"), std::nullopt);
    EXPECT_EQ(PrivilegedCommand::refusal(PathFix::removeDeclaration("/etc/profile.d/it's").command()),
              "Refused a command containing a backslash.");
    EXPECT_EQ(PrivilegedCommand::refusal("echo \"\\\""), "Refused a command containing a quote.");
    // A refused command never reaches pkexec, even one that would succeed.
    EXPECT_EQ(platform::testing::offMainThread([&] { return PrivilegedCommand::run("echo \"x\"", {}, "/bin/true"); }),
              Result::failed("Refused a command containing a quote."));
}

TEST(PrivilegedCommand, PkexecOutcomes) {
    const platform::testing::TemporaryHome home;
    // The fake pkexec runs what it is given as the user, so the tests see the command line arrive intact.
    struct Case {
        std::string name;
        std::string pkexec;
        std::string command;
        Result result;
        std::string note;
    };
    const std::vector<Case> cases = {
        {"runs", "exec \"$@\"\n", "mkdir '" + home.path().string() + "/made it'", Result::ran(),
         "ran: mkdir '" + home.path().string() + "/made it'"},
        {"dismissed", "echo 'Error executing command as another user: Request dismissed' >&2\nexit 126\n", "true",
         Result::cancelled(), "cancelled at the password prompt"},
        {"fails", "exec \"$@\"\n", "echo '  mkdir: cannot create directory  ' >&2; exit 1",
         Result::failed("mkdir: cannot create directory"), "failed: mkdir: cannot create directory"},
        {"silent failure", "exit 127\n", "true", Result::failed(""), "failed: "},
    };
    for (const auto& c : cases) {
        pellory::testing::NoteRecorder recorder;
        const auto pkexec =
            pellory::testing::writeTool(home.path(), "pkexec-" + std::to_string(&c - cases.data()), c.pkexec);
        EXPECT_EQ(platform::testing::offMainThread(
                      [&] { return PrivilegedCommand::run(c.command, recorder.sink(), pkexec.string()); }),
                  c.result)
            << c.name;
        EXPECT_EQ(recorder.notes, (std::vector<std::pair<std::string, std::string>>{{"fix", c.note}})) << c.name;
    }
    EXPECT_TRUE(std::filesystem::is_directory(home.path() / "made it"));
    EXPECT_EQ(platform::testing::offMainThread(
                  [&] { return PrivilegedCommand::run("true", {}, (home.path() / "no-pkexec").string()); }),
              Result::failed("pkexec is not on this computer; the Debian package pkexec provides it."));
}

}  // namespace
}  // namespace pellory
