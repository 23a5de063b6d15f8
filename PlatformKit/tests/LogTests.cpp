#include "PlatformKit/dispatch/Qos.h"
#include "PlatformKit/log/Log.h"
#include "PlatformKit/testing/CapturingLogSink.h"
#include "PlatformKit/testing/TemporaryHome.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

namespace pellory::platform {
namespace {

// One line at each level, named by its level's initial.
void noteOneOfEachLevel(const Logger& logger) {
    logger.debug("d");
    logger.info("i");
    logger.notice("n");
    logger.error("e");
    logger.fault("f");
}

using testing::CapturedLog;

TEST(LogRendering, PlaceholdersBracesAndMismatchedArguments) {
    const LogArgument secret{"hunter2", false};
    const LogArgument number{"42", true};
    struct Case {
        std::string format;
        std::vector<LogArgument> args;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"user {}", {secret}, "user <private>"},
        {"count {}", {number}, "count 42"},
        {"user {public}", {secret}, "user hunter2"},
        {"{public}/{}", {secret, number}, "hunter2/42"},
        {"{{}} {{public}} {}", {secret}, "{} {public} <private>"},
        {"{} and {public}", {number}, "42 and <missing>"},
        {"{}", {}, "<missing>"},
        {"only {}", {number, secret, secret}, "only 42"},
        {"plain text", {secret}, "plain text"},
        {"{other} } { {publi", {secret}, "{other} } { {publi"},
        {"trailing {", {}, "trailing {"},
        {"", {secret}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(renderLogMessage(c.format, c.args), c.expected) << c.format;
}

TEST(LogRendering, LoggerKeepsTextPrivateAndNumbersPublic) {
    CapturedLog captured;
    const Logger logger("com.veskor.pellory", "core");
    logger.notice("loaded {} from {} as {public} ({})", 3, std::string("/home/secret"), "bindings", 2.5);

    const LogRecord expected{"com.veskor.pellory", "core", LogLevel::notice,
                             "loaded 3 from <private> as bindings (2.5)"};
    ASSERT_EQ(captured.records(), std::vector<LogRecord>{expected});
    EXPECT_TRUE(captured.contains("core", "as bindings"));
    EXPECT_FALSE(captured.contains("action", "as bindings"));
    EXPECT_FALSE(captured.contains("core", "secret"));
}

TEST(LogLevels, LinesBelowTheMinimumAreDropped) {
    CapturedLog captured;
    setMinimumLogLevel(LogLevel::notice);
    const Logger logger("s", "c");
    noteOneOfEachLevel(logger);

    std::string seen;
    for (const auto& record : captured.records()) seen += record.message;
    EXPECT_EQ(seen, "nef");
}

// The level is read from the environment once per process, so each case runs in a fresh one.
TEST(LogLevelsDeathTest, EnvironmentChoosesTheMinimumOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::vector<std::pair<const char*, LogLevel>> cases = {
        {"debug", LogLevel::debug}, {"notice", LogLevel::notice}, {"fault", LogLevel::fault},
        {"info", LogLevel::info},   {"loud", LogLevel::notice},   {"", LogLevel::notice},
    };
    for (const auto& [value, level] : cases) {
        EXPECT_EXIT(
            {
                ::setenv("PELLORY_LOG_LEVEL", value, 1);
                const LogLevel first = minimumLogLevel();
                ::setenv("PELLORY_LOG_LEVEL", "error", 1);
                std::exit(first == level && minimumLogLevel() == level ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << value;
    }
    EXPECT_EXIT(
        {
            ::unsetenv("PELLORY_LOG_LEVEL");
            setMinimumLogLevel(LogLevel::fault);
            std::exit(minimumLogLevel() == LogLevel::fault ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// "s[c] <level>: <message>" lines of `file` as "<level> <message>\n".
std::string levelsAndMessagesOfLogFile(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string seen;
    for (std::string line; std::getline(in, line);) {
        const auto bracket = line.find("s[c] ");
        if (bracket == std::string::npos) return "unexpected line: " + line;
        std::string rest = line.substr(bracket + 5);
        const auto colon = rest.find(": ");
        if (colon == std::string::npos) return "unexpected line: " + line;
        seen += rest.substr(0, colon) + " " + rest.substr(colon + 2) + "\n";
    }
    return seen;
}

// As the system log shows them: info and debug on standard error only when asked for; faults
// and errors always. Each case in a fresh process, with standard error into a file.
TEST(LogLevelsDeathTest, StandardErrorShowsInfoOnlyWhenAsked) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::vector<std::pair<const char*, std::string>> cases = {
        {nullptr, "notice n\nerror e\nfault f\n"},
        {"info", "info i\nnotice n\nerror e\nfault f\n"},
        {"debug", "debug d\ninfo i\nnotice n\nerror e\nfault f\n"},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EXIT(
            {
                if (value == nullptr)
                    ::unsetenv("PELLORY_LOG_LEVEL");
                else
                    ::setenv("PELLORY_LOG_LEVEL", value, 1);
                const testing::TemporaryHome home;
                const auto file = home.path() / "stderr.txt";
                const int saved = ::dup(2);
                const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                if (saved < 0 || fd < 0 || ::dup2(fd, 2) < 0) std::exit(2);
                installLogSink(nullptr);
                const Logger logger("s", "c");
                noteOneOfEachLevel(logger);
                const std::string seen = levelsAndMessagesOfLogFile(file);
                ::dup2(saved, 2);
                std::filesystem::remove_all(home.path());
                if (seen == expected) std::exit(0);
                std::fprintf(stderr, "standard error had:\n%s", seen.c_str());
                std::exit(1);
            },
            ::testing::ExitedWithCode(0), "")
            << (value ? value : "unset");
    }
}

// A thread may still log while the process exits and its statics go: the logger's names and the
// standard-error sink outlive them.
TEST(LogSinksDeathTest, AThreadLoggingAsTheProcessExitsReadsNothingFreed) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
            if (quiet < 0 || ::dup2(quiet, 2) < 0) std::_Exit(2);
            installLogSink(nullptr);
            static const Logger logger("com.veskor.pellory.exiting", "a-category-named-at-length");
            static std::atomic<bool> logging{false};
            std::thread([] {
                for (;;) {
                    logger.error("Still here.");
                    logging.store(true);
                }
            }).detach();
            while (!logging.load()) {}
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(LogSinks, CapturedLogRestoresThePreviousSinkAndLevel) {
    const auto outer = std::make_shared<testing::CapturingLogSink>();
    installLogSink(outer);
    setMinimumLogLevel(LogLevel::error);
    {
        CapturedLog captured;
        EXPECT_EQ(minimumLogLevel(), LogLevel::debug);
        logMessage("s", "c", LogLevel::debug, "inner");
        EXPECT_EQ(captured.records().size(), 1u);
    }
    EXPECT_EQ(logSink(), outer);
    EXPECT_EQ(minimumLogLevel(), LogLevel::error);
    logMessage("s", "c", LogLevel::info, "dropped");
    logMessage("s", "c", LogLevel::fault, "kept");
    EXPECT_EQ(outer->records().size(), 1u);
    EXPECT_TRUE(outer->contains("c", "kept"));

    installLogSink(nullptr);
    setMinimumLogLevel(LogLevel::info);
    EXPECT_NE(logSink(), nullptr);
    EXPECT_NE(logSink(), outer);
}

TEST(LogSinks, StandardErrorLinesFromManyThreadsStayWhole) {
    const testing::TemporaryHome home;
    const auto file = home.path() / "log.txt";
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    StandardErrorLogSink sink(fd);

    constexpr int threads = 8;
    constexpr int linesPerThread = 200;
    const std::string filler(3000, 'x');  // lines well past the size a pipe writes atomically
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            setCurrentThreadName("com.veskor.pellory.worker-" + std::to_string(t));
            for (int i = 0; i < linesPerThread; ++i)
                sink.write({"com.veskor.pellory", "core", LogLevel::error, fmt::format("{}:{}:{}", t, i, filler)});
        });
    }
    for (auto& worker : workers) worker.join();
    sink.write({"com.veskor.pellory", "action", LogLevel::fault, "first\nsecond"});
    ::close(fd);

    // std::regex recurses per character, so only the head of each line goes through it.
    const std::regex head(
        R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \(com\.veskor\.pellory\.worker-(\d)\) com\.veskor\.pellory\[core\] error: (\d):(\d+):)");
    std::ifstream in(file);
    std::string line;
    std::map<int, int> perThread;
    std::string last;
    while (std::getline(in, line)) {
        if (line.find("[action]") != std::string::npos) {
            last = line;
            continue;
        }
        const auto bodyStart = line.find(':', line.find("error: ") + 7);
        const auto fillerStart = line.find(':', bodyStart + 1) + 1;
        ASSERT_NE(bodyStart, std::string::npos) << line.substr(0, 120);
        const std::string prefix = line.substr(0, fillerStart);
        std::smatch match;
        ASSERT_TRUE(std::regex_match(prefix, match, head)) << prefix;
        EXPECT_EQ(match[1], match[2]);
        EXPECT_EQ(line.substr(fillerStart), filler);
        ++perThread[std::stoi(match[2])];
    }
    for (int t = 0; t < threads; ++t) EXPECT_EQ(perThread[t], linesPerThread) << t;
    EXPECT_TRUE(last.ends_with(" com.veskor.pellory[action] fault: first\\nsecond")) << last;
}

}  // namespace
}  // namespace pellory::platform
