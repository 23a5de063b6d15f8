#pragma once
// The program's own flags beside the probes: --help and --version answer and end the process,
// and an argument the program does not take ends it with a sentence, all before anything needs a
// display or writes a file.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellory::CommandLine {

struct Answer {
    int status = 0;
    std::string output;  // for standard output
    std::string error;   // for standard error
    friend bool operator==(const Answer&, const Answer&) = default;
};

// The whole argument list, program path included. Nothing when the launch goes on (a probe or
// the program); otherwise what to print and the exit status (0 for --help and --version, 2 for
// an argument the program does not take).
std::optional<Answer> answer(const std::vector<std::string>& arguments, std::string_view versionLine);

// The list of flags and what each does, as --help prints it.
std::string helpText();

}  // namespace pellory::CommandLine
