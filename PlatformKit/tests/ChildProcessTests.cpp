#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/dispatch/MainThreadGuard.h"
#include "PlatformKit/process/ChildProcess.h"
#include "PlatformKit/testing/OffMainThread.h"
#include "PlatformKit/testing/TemporaryHome.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace pellory::platform {
namespace {

// Runs the program from a thread of its own, as the program's workers do.
std::expected<ProcessResult, ProcessError> runOffMain(const ProcessRequest& request) {
    return testing::offMainThread([&] { return runProcess(request); });
}

TEST(ChildProcess, RunningOnTheMainThreadIsReported) {
    mainQueue().adoptCurrentThread();
    std::vector<std::string> reported;
    const auto previous = setMainThreadWaitHandler([&](std::string_view what) { reported.emplace_back(what); });
    (void)runProcess({.executable = "/bin/true"});
    setMainThreadWaitHandler(previous);
    EXPECT_EQ(reported, std::vector<std::string>{"Running the program /bin/true"});
}

ProcessRequest shell(std::string script, std::vector<std::string> parameters = {}) {
    ProcessRequest request;
    request.executable = "/bin/sh";
    request.arguments = {"-c", std::move(script), "sh"};
    request.arguments.insert(request.arguments.end(), parameters.begin(), parameters.end());
    return request;
}

TEST(ChildProcess, ArgumentsArriveVerbatimWithoutAShell) {
    const std::vector<std::string> arguments = {"a b", "it's",       "\"quoted\"", "$HOME",
                                                "*",   "; rm -rf /", "",           "\xc3\xa9"};
    const auto result = runOffMain(shell(R"(for a in "$@"; do printf '[%s]\n' "$a"; done)", arguments));
    ASSERT_TRUE(result) << result.error().description();
    std::string expected;
    for (const auto& argument : arguments) expected += "[" + argument + "]\n";
    EXPECT_EQ(result->standardOutput, expected);
    EXPECT_EQ(result->exitStatus, 0);
    EXPECT_FALSE(result->timedOut);
}

TEST(ChildProcess, BareNamesAreFoundInPath) {
    ProcessRequest request;
    request.executable = "printf";
    request.arguments = {"%s|%s", "x y", "z"};
    const auto result = runOffMain(request);
    ASSERT_TRUE(result) << result.error().description();
    EXPECT_EQ(result->standardOutput, "x y|z");
}

TEST(ChildProcess, LargeOutputOnBothStreamsAndLargeInputDoNotDeadlock) {
    // Two MiB through stdin and back out, interleaved with two MiB on stderr.
    std::string input;
    for (int i = 0; input.size() < 2 * 1024 * 1024; ++i) input += std::to_string(i) + "\n";
    ProcessRequest request = shell("head -c 2097152 /dev/zero | tr '\\0' e >&2 & cat; wait");
    request.standardInput = input;
    const auto result = runOffMain(request);
    ASSERT_TRUE(result) << result.error().description();
    EXPECT_EQ(result->standardOutput, input);
    EXPECT_EQ(result->standardError, std::string(2097152, 'e'));
}

TEST(ChildProcess, StandardInputEnvironmentAndWorkingFolder) {
    const testing::TemporaryHome home;
    ProcessRequest request = shell(R"sh(cat; printf '|%s|%s|%s' "$GREETING" "${HOME-unset}" "$(pwd)")sh");
    request.standardInput = "from stdin";
    request.environment = std::map<std::string, std::string>{{"GREETING", "hello there"}, {"PATH", "/usr/bin:/bin"}};
    request.workingDirectory = home.path();
    const auto result = runOffMain(request);
    ASSERT_TRUE(result) << result.error().description();
    EXPECT_EQ(result->standardOutput,
              "from stdin|hello there|unset|" + std::filesystem::canonical(home.path()).string());
}

TEST(ChildProcess, ProgramThatIgnoresItsInputStillCompletes) {
    ProcessRequest request = shell("exit 0");
    request.standardInput = std::string(4 * 1024 * 1024, 'x');
    const auto result = runOffMain(request);
    ASSERT_TRUE(result) << result.error().description();
    EXPECT_EQ(result->exitStatus, 0);
}

TEST(ChildProcess, ExitStatusAndTerminationSignal) {
    const auto exited = runOffMain(shell("echo oops >&2; exit 3"));
    ASSERT_TRUE(exited);
    EXPECT_EQ(exited->exitStatus, 3);
    EXPECT_EQ(exited->terminationSignal, std::nullopt);
    EXPECT_EQ(exited->standardError, "oops\n");

    const auto killed = runOffMain(shell("kill -s USR1 $$"));
    ASSERT_TRUE(killed);
    EXPECT_EQ(killed->terminationSignal, SIGUSR1);
    EXPECT_EQ(killed->exitStatus, 128 + SIGUSR1);
    EXPECT_FALSE(killed->timedOut);
}

TEST(ChildProcess, ProgramsThatCannotRunAreErrorsThatNameThem) {
    const testing::TemporaryHome home;
    const auto plain = home.path() / "notes.txt";
    std::ofstream(plain) << "not a program";
    const auto script = home.path() / "noformat";
    std::ofstream(script) << "\x7f"
                             "ELF garbage";
    ::chmod(script.c_str(), 0700);

    struct Case {
        std::filesystem::path executable;
        std::optional<std::filesystem::path> workingDirectory;
        ProcessError::Kind kind;
        std::string description;
    };
    const std::vector<Case> cases = {
        {"/no/such/program", {}, ProcessError::Kind::notFound, "The program \"/no/such/program\" could not be found."},
        {"no-such-program-anywhere",
         {},
         ProcessError::Kind::notFound,
         "The program \"no-such-program-anywhere\" could not be found."},
        {"", {}, ProcessError::Kind::notFound, "No program was named to run."},
        {plain,
         {},
         ProcessError::Kind::notExecutable,
         "The program \"" + plain.string() + "\" cannot be run: Permission denied."},
        {home.path(),
         {},
         ProcessError::Kind::notExecutable,
         "The program \"" + home.path().string() + "\" cannot be run: it is a folder."},
        {script,
         {},
         ProcessError::Kind::launchFailed,
         "The program \"" + script.string() + "\" could not be started: Exec format error."},
        {"/bin/true", home.path() / "missing", ProcessError::Kind::launchFailed,
         "The program \"/bin/true\" could not be started: the working folder \"" + (home.path() / "missing").string() +
             "\" does not exist."},
    };
    for (const auto& c : cases) {
        ProcessRequest request;
        request.executable = c.executable;
        request.workingDirectory = c.workingDirectory;
        const auto result = runOffMain(request);
        ASSERT_FALSE(result) << c.executable;
        EXPECT_EQ(result.error().kind, c.kind) << c.executable;
        EXPECT_EQ(result.error().description(), c.description);
    }
}

TEST(ChildProcess, TimeoutEndsTheProgramAndWhatItStarted) {
    ProcessRequest request = shell("echo started; sleep 30; echo finished");
    request.timeout = std::chrono::milliseconds(200);
    const auto result = runOffMain(request);
    ASSERT_TRUE(result) << result.error().description();
    EXPECT_TRUE(result->timedOut);
    EXPECT_EQ(result->terminationSignal, SIGTERM);
    EXPECT_EQ(result->standardOutput, "started\n");
}

}  // namespace
}  // namespace pellory::platform

namespace pellory::platform {
namespace {

// A small program the test writes, as a tool on the user's PATH would be.
std::filesystem::path writeTool(const std::filesystem::path& folder, const std::string& name, const std::string& body) {
    const auto path = folder / name;
    testing::writeFixtureFile(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
    return path;
}

TEST(ChildProcess, OutputBeyondTheLimitIsReadAndDropped) {
    const testing::TemporaryHome home;
    // One MiB on each stream, then a line that shows the tool was never blocked on a full pipe.
    const auto tool = writeTool(home.path(), "chatty",
                                "head -c 1048576 /dev/zero | tr '\\0' o\n"
                                "head -c 1048576 /dev/zero | tr '\\0' e >&2\n"
                                "exit 4\n");
    struct Case {
        std::size_t limit;
        std::size_t kept;
        bool truncated;
    };
    for (const Case c : {Case{65536, 65536, true}, Case{1048576, 1048576, false}, Case{0, 0, true}}) {
        ProcessRequest request;
        request.executable = tool;
        request.outputLimit = c.limit;
        const auto result = runOffMain(request);
        ASSERT_TRUE(result) << result.error().description();
        EXPECT_EQ(result->exitStatus, 4) << c.limit;
        EXPECT_EQ(result->standardOutput, std::string(c.kept, 'o')) << c.limit;
        EXPECT_EQ(result->standardError, std::string(c.kept, 'e')) << c.limit;
        EXPECT_EQ(result->outputTruncated, c.truncated) << c.limit;
    }
}

TEST(ChildProcess, EndlessOutputStaysBoundedUntilTheTimeout) {
    ProcessRequest request = shell("yes");
    request.outputLimit = 4096;
    // Long enough for a loaded machine to start the shell and fill the limit before the end.
    request.timeout = std::chrono::seconds(2);
    const auto result = runOffMain(request);
    ASSERT_TRUE(result) << result.error().description();
    EXPECT_TRUE(result->timedOut);
    EXPECT_TRUE(result->outputTruncated);
    EXPECT_EQ(result->standardOutput.size(), 4096u);
}

TEST(ChildProcess, MergedStreamsArriveInterleavedInOneText) {
    ProcessRequest request = shell("echo one; echo two >&2; echo three; echo four >&2; exit 2");
    request.mergeStandardError = true;
    const auto result = runOffMain(request);
    ASSERT_TRUE(result) << result.error().description();
    EXPECT_EQ(result->standardOutput, "one\ntwo\nthree\nfour\n");
    EXPECT_EQ(result->standardError, "");
    EXPECT_EQ(result->exitStatus, 2);
}

TEST(ChildProcess, AProgramThatIgnoresSigtermIsKilledAfterTheGraceAndReaped) {
    const testing::TemporaryHome home;
    // The tool says it is ready only once it ignores SIGTERM; `exec` leaves no shell behind.
    const auto tool = writeTool(home.path(), "stubborn", "trap '' TERM\necho ready\nexec sleep 60\n");
    ProcessRequest request;
    request.executable = tool;
    request.timeout = std::chrono::milliseconds(500);
    request.terminationGrace = std::chrono::milliseconds(200);
    const auto started = std::chrono::steady_clock::now();
    const auto result = runOffMain(request);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(result) << result.error().description();
    ASSERT_EQ(result->standardOutput, "ready\n") << "the tool did not get to ignore SIGTERM in time";
    EXPECT_TRUE(result->timedOut);
    EXPECT_EQ(result->terminationSignal, SIGKILL);
    EXPECT_LT(took, std::chrono::seconds(30));
    // Reaped: no child of ours is left, not even a zombie.
    int status = 0;
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(ChildProcess, AStopRequestEndsTheProgramWithWhatItPrinted) {
    const testing::TemporaryHome home;
    // Asked before the start: the program is ended at once, and it is no time-out.
    std::stop_source early;
    early.request_stop();
    ProcessRequest request = shell("sleep 30");
    request.timeout = std::chrono::seconds(30);
    request.stopToken = early.get_token();
    auto result = runOffMain(request);
    ASSERT_TRUE(result) << result.error().description();
    EXPECT_TRUE(result->stopped);
    EXPECT_FALSE(result->timedOut);
    EXPECT_EQ(result->terminationSignal, SIGTERM);

    // Asked while it runs, of a program that ignores SIGTERM: killed after the grace.
    const auto ready = home.path() / "ready";
    ASSERT_EQ(::mkfifo(ready.c_str(), 0600), 0);
    const auto tool = writeTool(home.path(), "stubborn",
                                "trap '' TERM\necho partial\necho ready > '" + ready.string() + "'\nexec sleep 60\n");
    std::stop_source later;
    ProcessRequest stubborn;
    stubborn.executable = tool;
    stubborn.terminationGrace = std::chrono::milliseconds(200);
    stubborn.stopToken = later.get_token();
    std::thread runner([&] { result = runProcess(stubborn); });
    {
        std::ifstream signal(ready);
        std::string line;
        std::getline(signal, line);
    }
    later.request_stop();
    runner.join();
    ASSERT_TRUE(result) << result.error().description();
    EXPECT_TRUE(result->stopped);
    EXPECT_EQ(result->terminationSignal, SIGKILL);
    EXPECT_EQ(result->standardOutput, "partial\n");
}

}  // namespace
}  // namespace pellory::platform
