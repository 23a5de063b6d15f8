#include "Pellory/program/CommandLine.h"

#include <algorithm>
#include <array>
#include <utility>

namespace pellory::CommandLine {
namespace {

// How many arguments after a flag belong to it.
enum class Values { none, optionalOne, one, upToTwo };

struct Flag {
    std::string_view name;
    Values values;
    std::string_view usage;
    std::string_view meaning;
};

constexpr std::array commandLineFlags{
    Flag{"--help", Values::none, "--help", "Prints these flags and ends."},
    Flag{"--version", Values::none, "--version", "Prints the version and ends."},
    Flag{"--diagnose", Values::none, "--diagnose", "Reports what Pellory can use on this computer."},
    Flag{"--post-key", Values::upToTwo, "--post-key KEYCODE MODIFIERS",
         "Presses one key combination, as a running Pellory would see it. KEYCODE is the key's Linux "
         "number, as evtest and input-event-codes.h name it (30 A, 28 Enter, 15 Tab, 57 Space, 59 F1, "
         "105 Left); MODIFIERS adds up 1 Super, 2 Shift, 4 Alt and 8 Ctrl."},
    Flag{"--render-icons", Values::one, "--render-icons FOLDER", "Writes the application icons into FOLDER."},
    Flag{"--probe-selection", Values::optionalOne, "--probe-selection [SECONDS]",
         "Reads the selected text after SECONDS (5 unless given)."},
    Flag{"--log", Values::none, "--log", "Prints Pellory's log."},
    Flag{"--tap-selftest", Values::none, "--tap-selftest", "Checks that shortcuts reach Pellory."},
    Flag{"--mouse-recorder-selftest", Values::none, "--mouse-recorder-selftest",
         "Draws a shape on the mouse-gesture editor's pad to check that it records one only while mouse "
         "gestures are paused."},
    Flag{"--vault-selftest", Values::none, "--vault-selftest", "Checks the vault's keyring and encryption."},
    Flag{"--auth-probe", Values::none, "--auth-probe",
         "Reports whether Pellory can ask for your password and keep the vault's key in your keyring."},
    Flag{"--tap-probe", Values::optionalOne, "--tap-probe [SECONDS]",
         "Prints the keys Pellory receives for SECONDS (15 unless given)."},
    Flag{"--fan-probe", Values::optionalOne, "--fan-probe [SECONDS|release]",
         "Reports the fans; boosts them for SECONDS, or releases a boost."},
};

const Flag* commandLineFlag(std::string_view argument) {
    for (const auto& flag : commandLineFlags)
        if (flag.name == argument) return &flag;
    return nullptr;
}

std::string flagNames() {
    std::string names;
    for (std::size_t i = 0; i < commandLineFlags.size(); ++i) {
        if (i > 0) names += i + 1 == commandLineFlags.size() ? " and " : ", ";
        names += commandLineFlags[i].name;
    }
    return names;
}

}  // namespace

std::string helpText() {
    std::string text =
        "Usage: Pellory [FLAG]\n"
        "Without a flag Pellory starts in the tray of your desktop session.\n\n";
    std::size_t width = 0;
    for (const auto& flag : commandLineFlags) width = std::max(width, flag.usage.size());
    for (const auto& flag : commandLineFlags) {
        text += "  ";
        text += flag.usage;
        text += std::string(width - flag.usage.size() + 2, ' ');
        text += flag.meaning;
        text += '\n';
    }
    return text;
}

std::optional<Answer> answer(const std::vector<std::string>& arguments, std::string_view versionLine) {
    bool help = false;
    bool version = false;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // A session manager restarts a Qt program with the session it saved.
        if (argument == "-session" && i + 1 < arguments.size()) {
            ++i;
            continue;
        }
        const Flag* flag = commandLineFlag(argument);
        if (!flag) {
            return Answer{.status = 2,
                          .error = "Pellory does not take “" + argument + "”. Its flags are " + flagNames() +
                                   "; Pellory --help says what each does.\n"};
        }
        help = help || flag->name == "--help";
        version = version || flag->name == "--version";
        // What follows a flag with values is read as one (an unreadable number falls back to the
        // default) unless it is another of the flags; a folder is taken whatever it is.
        const auto isValue = [&](std::size_t at) {
            return at < arguments.size() && (flag->values == Values::one || !commandLineFlag(arguments[at]));
        };
        switch (flag->values) {
        case Values::none: break;
        case Values::one:
        case Values::optionalOne:
            if (isValue(i + 1)) ++i;
            break;
        case Values::upToTwo:
            for (int taken = 0; taken < 2 && isValue(i + 1); ++taken) ++i;
            break;
        }
    }
    if (help) return Answer{.status = 0, .output = helpText()};
    if (version) return Answer{.status = 0, .output = std::string(versionLine) + "\n"};
    return std::nullopt;
}

}  // namespace pellory::CommandLine
