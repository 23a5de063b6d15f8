#include "Pellory/program/CommandLine.h"

#include <gtest/gtest.h>

#include "Pellory/testing/OtherSystemWords.h"

namespace pellory {
namespace {

std::optional<CommandLine::Answer> answerTo(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "/opt/Pellory/bin/Pellory");
    return CommandLine::answer(arguments, "Pellory 1.2.3 (4)");
}

// Probe flags with their values, and no argument at all, leave the launch to go on.
TEST(CommandLine, TheProbesTheirValuesAndAPlainLaunchGoOn) {
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{},
                                                      {"--diagnose", "--log"},
                                                      {"--post-key", "36", "9"},
                                                      {"--post-key", "36"},
                                                      {"--post-key", "36", "-1"},
                                                      {"--render-icons", "--odd-folder-name"},
                                                      {"--probe-selection", "abc"},
                                                      {"--tap-probe"},
                                                      {"--fan-probe", "release"},
                                                      {"--fan-probe", "10", "--log"},
                                                      {"--tap-probe", "-infinity"},
                                                      {"--tap-probe", "--quiet"},
                                                      {"-session", "1a2b"}}) {
        SCOPED_TRACE(arguments.empty() ? "none" : arguments.front());
        EXPECT_EQ(answerTo(arguments), std::nullopt);
    }
}

TEST(CommandLine, HelpAndVersionAnswerWhereverTheyStand) {
    EXPECT_EQ(answerTo({"--help"}), (CommandLine::Answer{.status = 0, .output = CommandLine::helpText()}));
    EXPECT_EQ(answerTo({"--diagnose", "--help"}),
              (CommandLine::Answer{.status = 0, .output = CommandLine::helpText()}));
    EXPECT_EQ(answerTo({"--version"}), (CommandLine::Answer{.status = 0, .output = "Pellory 1.2.3 (4)\n"}));
    const auto help = CommandLine::helpText();
    for (const char* usage : {"--post-key KEYCODE MODIFIERS", "--render-icons FOLDER", "--fan-probe [SECONDS|release]",
                              "--version", "--mouse-recorder-selftest", "--auth-probe"})
        EXPECT_NE(help.find(usage), std::string::npos) << usage;
    EXPECT_EQ(help.find("--touchid-probe"), std::string::npos);
}

// Anything the program does not take, even beside --help, is named with the flags it does take.
TEST(CommandLine, AnArgumentItDoesNotTakeIsNamedWithTheFlagsItTakes) {
    const std::string flags =
        "Its flags are --help, --version, --diagnose, --post-key, --render-icons, --probe-selection, --log, "
        "--tap-selftest, --mouse-recorder-selftest, --vault-selftest, --auth-probe, --tap-probe and "
        "--fan-probe; Pellory --help says what each does.\n";
    struct Case {
        std::vector<std::string> arguments;
        std::string named;
    };
    for (const auto& c : {Case{{"--logx"}, "--logx"}, Case{{"-h"}, "-h"}, Case{{"--help", "--bogus"}, "--bogus"},
                          Case{{"extra"}, "extra"}, Case{{"--post-key", "36", "9", "10"}, "10"},
                          Case{{"--tap-probe", "15", "--quiet"}, "--quiet"}, Case{{"--log=all"}, "--log=all"},
                          Case{{"-session"}, "-session"}, Case{{"--touchid-probe"}, "--touchid-probe"}}) {
        SCOPED_TRACE(c.named);
        EXPECT_EQ(answerTo(c.arguments),
                  (CommandLine::Answer{.status = 2, .error = "Pellory does not take “" + c.named + "”. " + flags}));
    }
}

// What the program prints about its flags names nothing of another system, and says how a key
// is numbered where a flag takes one.
TEST(CommandLine, TheHelpAndTheRefusalNameNothingOfAnotherSystem) {
    auto lines = pellory::testing::linesOf(CommandLine::helpText());
    const auto refusal = answerTo({"--bogus"});
    ASSERT_TRUE(refusal);
    for (auto& line : pellory::testing::linesOf(refusal->error)) lines.push_back(line);
    for (const auto& line : lines)
        for (const auto& word : pellory::testing::otherSystemWordsIn(line))
            ADD_FAILURE() << "\"" << word << "\" in: " << line;
    EXPECT_NE(CommandLine::helpText().find("KEYCODE is the key's Linux number"), std::string::npos);
}

}  // namespace
}  // namespace pellory
