#pragma once
// Runs a program to completion without a shell: arguments go to it as they are, its output
// and error streams are collected, and a time limit ends it.
#include "PlatformKit/dispatch/Clock.h"

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <stop_token>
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
    // After the time-out SIGTERM goes to the program's group, and SIGKILL once this has passed.
    Duration terminationGrace = std::chrono::seconds(2);
    // Both streams through one pipe, interleaved as written, into standardOutput.
    bool mergeStandardError = false;
    // Bytes kept of each stream; the rest is read and dropped, so a program that prints without
    // end cannot fill our memory, nor block on a full pipe.
    std::size_t outputLimit = defaultOutputLimit;
    // A stop request sends SIGTERM to the program's group (SIGKILL after the grace) and the call
    // returns once it has ended, with what it printed until then.
    std::stop_token stopToken;

    static constexpr std::size_t defaultOutputLimit = 16 * 1024 * 1024;

    friend bool operator==(const ProcessRequest&, const ProcessRequest&) = default;
};

struct ProcessResult {
    int exitStatus = 0;  // 128 + the signal when a signal ended the program
    std::optional<int> terminationSignal;
    std::string standardOutput;
    std::string standardError;
    bool timedOut = false;
    bool outputTruncated = false;  // a stream went past the request's outputLimit
    bool stopped = false;          // the request's stop token ended the program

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
// (or, when something it started keeps them open, for a short grace after it ended). The
// program is always reaped before this returns. Never on the main thread.
std::expected<ProcessResult, ProcessError> runProcess(const ProcessRequest& request);

}  // namespace pellory::platform
