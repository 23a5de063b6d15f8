// The real program in a child process, with a temporary HOME: it says when it is up, and every
// quit request ends it cleanly whatever it shows.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <memory>
#include <regex>

#include "Pellory/program/SingleInstance.h"
#include "PlatformKit/testing/RunningProcess.h"
#include "PlatformKit/testing/TemporaryHome.h"

namespace pellory {
namespace {

namespace fs = std::filesystem;
using platform::testing::RunningProcess;

constexpr const char* listening = "Pellory is running; later launches reopen it";
constexpr const char* startedLine = "Started: the engines and the windows of the first launch are up";
constexpr const char* reopened = "A later launch asked this copy to reopen";

class ProgramProcess : public ::testing::Test {
protected:
    fs::path program() const { return fs::path(PELLORY_PROGRAM); }
    fs::path supportFolder() const { return home_.path() / "data" / "com.veskor.pellory"; }

    std::unique_ptr<RunningProcess> launch(const std::vector<std::string>& arguments = {}, bool withDisplay = true) {
        std::map<std::string, std::string> environment{{"HOME", home_.path().string()},
                                                       {"XDG_DATA_HOME", (home_.path() / "data").string()},
                                                       {"XDG_CONFIG_HOME", (home_.path() / "config").string()},
                                                       {"XDG_RUNTIME_DIR", home_.path().string()},
                                                       {"PATH", "/usr/bin:/bin"},
                                                       // The readiness lines are info lines.
                                                       {"PELLORY_LOG_LEVEL", "info"}};
        if (withDisplay) environment["QT_QPA_PLATFORM"] = "offscreen";
        auto process = std::make_unique<RunningProcess>(program(), arguments, environment);
        EXPECT_TRUE(process->started());
        return process;
    }

    // Asks the program to quit and checks that it went the whole way.
    void expectCleanQuit(RunningProcess& process, int signal = SIGTERM) {
        process.signal(signal);
        const auto exit = process.waitForExit();
        ASSERT_TRUE(exit) << "the program did not quit; it said:\n" << process.standardError();
        EXPECT_EQ(*exit, RunningProcess::Exit{}) << process.standardError();
        const auto log = platform::testing::readFixtureFile(supportFolder() / "pellory.log");
        const auto requested = log.rfind("[shutdown] termination requested");
        ASSERT_NE(requested, std::string::npos) << log;
        EXPECT_NE(log.find("[shutdown] terminating cleanly", requested), std::string::npos) << log;
    }

    platform::testing::TemporaryHome home_;
};

// A first launch offscreen shows the settings window (no tray) and, once startedLine, the welcome
// window: neither may hold the quit up. A signal before the start is a quit too.
TEST_F(ProgramProcess, EverySignalQuitsCleanlyBeforeAndAfterTheStart) {
    struct Case {
        int signal;
        const char* readiness;
    };
    for (const auto& c :
         {Case{SIGTERM, startedLine}, Case{SIGINT, startedLine}, Case{SIGHUP, listening}, Case{SIGTERM, listening}}) {
        SCOPED_TRACE(::testing::Message() << "signal " << c.signal << " after: " << c.readiness);
        auto process = launch();
        ASSERT_TRUE(process->waitForError(c.readiness)) << process->standardError();
        expectCleanQuit(*process, c.signal);
    }
}

// An incomplete key to post runs no probe: the program starts as usual.
TEST_F(ProgramProcess, WithoutAProbeFlagTheProgramRunsUntilAskedToQuit) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--post-key", "36"}, {"--post-key", "70000", "1"}}) {
        auto process = launch(arguments);
        ASSERT_TRUE(process->waitForError(listening)) << process->standardError();
        EXPECT_EQ(process->standardOutput(), "");
        expectCleanQuit(*process);
    }
}

// Asked for its flags or its version, or given a flag it does not take, the program answers
// without a display and leaves no file behind.
TEST_F(ProgramProcess, HelpVersionAndUnknownFlagsAnswerWithoutADisplayOrAFile) {
    struct Case {
        std::vector<std::string> arguments;
        int status;
        const char* output;
        const char* error;
    };
    // The version beside the program, as its Info.plist has it.
    const auto plist = platform::testing::readFixtureFile(program().parent_path() / "../share/pellory/Info.plist");
    std::smatch found;
    ASSERT_TRUE(std::regex_search(plist, found, std::regex("<string>([0-9]+\\.[0-9]+\\.[0-9]+)</string>")));
    const auto version = "Pellory " + found[1].str() + " (1)\n";
    const std::string unknown = "Pellory does not take “--logx”. Its flags are --help, --version, --diagnose";
    for (const auto& c : {Case{{"--help"}, 0, "  --version", ""}, Case{{"--version"}, 0, version.c_str(), ""},
                          Case{{"--logx"}, 2, "", unknown.c_str()}, Case{{"--log", "--logx"}, 2, "", unknown.c_str()},
                          Case{{"--diagnose", "--logx"}, 2, "", unknown.c_str()}}) {
        for (const bool withDisplay : {false, true}) {
            SCOPED_TRACE(::testing::Message() << c.arguments.back() << (withDisplay ? " offscreen" : " no display"));
            auto process = launch(c.arguments, withDisplay);
            const auto exit = process->waitForExit();
            ASSERT_TRUE(exit) << process->standardError();
            EXPECT_EQ(exit->status, c.status) << process->standardError();
            EXPECT_NE(process->standardOutput().find(c.output), std::string::npos) << process->standardOutput();
            EXPECT_NE(process->standardError().find(c.error), std::string::npos) << process->standardError();
            if (c.status == 0) {
                EXPECT_EQ(process->standardError(), "");
            } else {
                EXPECT_EQ(process->standardOutput(), "");
            }
            EXPECT_EQ(process->standardError().find("desktop session"), std::string::npos);
            EXPECT_TRUE(fs::is_empty(home_.path())) << fs::directory_iterator(home_.path())->path();
        }
    }
}

TEST_F(ProgramProcess, TwoLaunchesAtTheSameMomentLeaveOneRunning) {
    auto first = launch();
    auto second = launch();
    // The stream of the one that hands over ends without the line.
    const bool firstRuns = first->waitForError(listening);
    auto& running = firstRuns ? *first : *second;
    auto& handing = firstRuns ? *second : *first;
    const auto handed = handing.waitForExit();
    ASSERT_TRUE(handed);
    EXPECT_EQ(handed->status, 0) << handing.standardError();
    EXPECT_EQ(handing.standardError().find(listening), std::string::npos) << handing.standardError();
    EXPECT_NE(handing.standardError().find(SingleInstance::handedOverText), std::string::npos)
        << handing.standardError();
    ASSERT_TRUE(running.waitForError(reopened)) << running.standardError();
    expectCleanQuit(running);
}

// While the running copy is stopped the later launch asks and leaves; the request is still its
// own user's when the first copy gets to it.
TEST_F(ProgramProcess, ALaunchWhileTheRunningCopyIsBusyHandsOver) {
    auto first = launch();
    ASSERT_TRUE(first->waitForError(listening)) << first->standardError();
    first->signal(SIGSTOP);
    auto later = launch();
    const auto handed = later->waitForExit();
    first->signal(SIGCONT);
    ASSERT_TRUE(handed);
    EXPECT_EQ(handed->status, 0) << later->standardError();
    ASSERT_TRUE(first->waitForError(reopened)) << first->standardError();
    EXPECT_EQ(first->standardError().find("Refused a launch request"), std::string::npos);
    expectCleanQuit(*first);
}

}  // namespace
}  // namespace pellory
