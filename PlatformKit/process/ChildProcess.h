#pragma once
// Runs a program to completion without a shell: arguments go to it as they are, its output
// and error streams are collected, and a time limit ends it.
#include "PlatformKit/dispatch/Clock.h"

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pellory::platform {

struct ProcessRequest {
    // A path with a slash is used as it is; a bare name is looked up in PATH (the request's
    // own PATH when it replaces the environment).
    std::filesystem::path executable;
    std::vector<std::string> arguments;
    std::optional<std::map<std::string, std::string>> environment;  // replaces the environment when set
    std::optional<std::filesystem::path> workingDirectory;
    std::string standardInput;
    Duration timeout{};  // 0 = none

    friend bool operator==(const ProcessRequest&, const ProcessRequest&) = default;
};

struct ProcessResult {
    int exitStatus = 0;  // 128 + the signal when a signal ended the program
    std::optional<int> terminationSignal;
    std::string standardOutput;
    std::string standardError;
    bool timedOut = false;

    friend bool operator==(const ProcessResult&, const ProcessResult&) = default;
};

struct ProcessError {
    enum class Kind { notFound, notExecutable, launchFailed, ioFailure };
    Kind kind;
    std::string detail;
    std::string program;  // as the request named it

    std::string description() const;
    friend bool operator==(const ProcessError&, const ProcessError&) = default;
};

// Blocks the calling thread until the program has ended and its streams are read to the end
// (or, when something it started keeps them open, for a short grace after it ended).
std::expected<ProcessResult, ProcessError> runProcess(const ProcessRequest& request);

}  // namespace pellory::platform
