#pragma once
// One running copy per user: a second launch hands over to the running one, which then acts as
// the platform's "reopen" does, and exits. Main thread only.
//
// Who runs is decided by a file lock held for the process's life, so two launches at the same
// moment cannot both win; the socket beside it only carries the reopen request.
#include <QString>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Pellory/RunningBindings.h"
#include "PlatformKit/files/FileLock.h"

class QLocalServer;

namespace pellory {

class SingleInstance {
public:
    // In $XDG_RUNTIME_DIR, else in the support folder; both are the user's own.
    static std::filesystem::path defaultSocketPath();

    enum class Outcome {
        primary,     // this copy runs; call listen()
        handedOver,  // the running copy was asked to reopen: exit
        failed,      // neither: `failure()` says why; exit with an error
    };

    explicit SingleInstance(std::filesystem::path socketPath = defaultSocketPath(),
                            int handOverMilliseconds = defaultHandOverMilliseconds);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Takes the lock, or hands over to the copy that holds it (waiting a little while that copy
    // is still getting to its listen()).
    Outcome claim();
    // A complete sentence after claim() failed.
    const std::string& failure() const { return failure_; }

    // Starts answering later launches; `onReopen` runs for each one from the same user, and a
    // probe's bindings request from the same user gets what `describeBindings` returns.
    bool listen(std::function<void()> onReopen, std::function<std::string()> describeBindings = {});

    // A probe's question to the running copy at `socketPath`: what it answered to `request`,
    // read until it hung up; nothing when no copy of this user answered within `milliseconds`.
    // Blocks the calling thread, so only for the command-line probes.
    static std::optional<std::string> ask(const std::filesystem::path& socketPath, std::string_view request,
                                          int milliseconds = defaultAskMilliseconds);
    // The running copy's shortcuts; nothing when no copy answered, or it answered something else.
    static std::optional<RunningBindings> askRunningBindings(
        const std::filesystem::path& socketPath = defaultSocketPath());

    const std::filesystem::path& socketPath() const { return socketPath_; }

    static constexpr const char* reopenMessage = "reopen\n";
    // What a later launch tells its terminal, which would otherwise end without a word.
    static constexpr const char* handedOverText =
        "Pellory is already running: it was asked to show its settings window, and this launch ends.";
    // Answered with RunningBindings::encoded() text.
    static constexpr const char* bindingsMessage = "bindings\n";
    static constexpr int defaultAskMilliseconds = 2000;
    // How long a later launch keeps trying to reach the copy that holds the lock.
    static constexpr int defaultHandOverMilliseconds = 5000;

private:
    bool handOver();

    std::filesystem::path socketPath_;
    int handOverMilliseconds_;
    std::optional<platform::FileLock> lock_;
    QLocalServer* server_ = nullptr;
    std::function<void()> onReopen_;
    std::function<std::string()> describeBindings_;
    std::string failure_;
};

}  // namespace pellory
