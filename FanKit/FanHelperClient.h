#pragma once
// The program's side of the privileged fan helper: at most one checked connection to its socket,
// each helper call completing exactly once (the decoded reply, a typed failure or its deadline),
// and a per-connection record that tells a helper that went away (restarted, crashed, exited for
// an update) from a helper that turned this copy away. The owner hears of interruptions,
// refusals and dropped connections on the main thread.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "PlatformKit/bundle/Bundle.h"
#include "PlatformKit/dispatch/Answers.h"
#include "PlatformKit/dispatch/Clock.h"
#include "PlatformKit/dispatch/WorkQueue.h"
#include "PlatformKit/ipc/PeerCheck.h"
#include "fanshared/FanHelperReply.h"

namespace pellory {

// Where this copy of the program carries its helper, and what the running helper must meet.
struct FanHelperBundle {
    std::string requirement;
    std::filesystem::path helperURL;
    std::string appBuild;  // the bundle's "CFBundleVersion", "" when absent or not text

    // None for a bundle with another identifier, or without an executable helper at `helper`
    // (the system program of this install). Without a team the helper is pinned by its digest.
    static std::optional<FanHelperBundle> thisApp(const platform::Bundle& bundle, const std::filesystem::path& helper,
                                                  const std::optional<std::string>& team);
    static std::optional<FanHelperBundle> thisApp();
    // The bundled helper's digest as lower-case hex; none when it cannot be read.
    std::optional<std::string> bundledHelperHash() const;

    friend bool operator==(const FanHelperBundle&, const FanHelperBundle&) = default;
};

// One connection's account of the helper's lives.
struct FanConnectionRecord {
    int run = 0;
    bool isRefused = false;

    void answered() { answeredRun_ = run; }
    // True when the drop means the helper turned this copy away (nothing answered in this run).
    bool interrupted();
    bool wasRefused(int sentDuring) const { return isRefused || answeredRun_ < sentDuring; }

    friend bool operator==(const FanConnectionRecord&, const FanConnectionRecord&) = default;

private:
    int answeredRun_ = -1;
};

class FanHelperClient {
public:
    struct Failure {
        enum class Kind { other, interrupted, refused, invalidated, helperNotTrusted, timedOut, unreadableReply };
        Kind kind = Kind::other;
        std::string text;  // only for other

        static Failure of(Kind kind) { return {kind, {}}; }
        static Failure other(std::string text) { return {Kind::other, std::move(text)}; }
        std::string description() const;
        friend bool operator==(const Failure&, const Failure&) = default;
    };
    template <class T>
    using Result = std::expected<T, Failure>;
    template <class T>
    using Completion = std::function<void(Result<T>)>;

    static constexpr double quickDeadline = 5;
    static constexpr double settleDeadline = 15;
    static constexpr double respawnDeadline = 12;
    static constexpr double serviceRestartThrottle = 10;
    static constexpr double rehelloSpacing = 1;

    struct Options {
        std::filesystem::path socketPath;
        platform::PeerCheck checkHelper;
    };
    // The helper's socket, checked as the helper's code run by root.
    static Options optionsFor(const FanHelperBundle& bundle);

    static std::shared_ptr<FanHelperClient> make(Options options, std::function<void()> onInterruption = {},
                                                 std::function<void()> onInvalidation = {},
                                                 std::function<void()> onRefusal = {});
    ~FanHelperClient();
    FanHelperClient(const FanHelperClient&) = delete;
    FanHelperClient& operator=(const FanHelperClient&) = delete;

    // Called on the main thread. Each runs on the client's queue, one call at a time in the order
    // asked, and completes once, on the main thread, in that order. Its deadline counts from the
    // ask, so a call still waiting its turn ends at it too and is then never sent.
    void hello(double deadline, Completion<FanHelperReply::Hello> completion);
    void status(Completion<FanHelperReply::Status> completion);
    void apply(const FanRequest& request, Completion<FanHelperReply::ApplyResult> completion);
    void handBack(Completion<FanHelperReply::Status> completion);
    void releaseFans(Completion<FanHelperReply::ReleaseResult> completion);
    void releaseUnrecordedFans(Completion<FanHelperReply::ReleaseResult> completion);
    void exitForUpdate(Completion<FanHelperReply::Status> completion);

    // Block the calling thread until the call completes; never on the main thread.
    Result<FanHelperReply::Hello> helloBlocking();
    Result<FanHelperReply::Status> statusBlocking();
    Result<FanHelperReply::ApplyResult> applyBlocking(const FanRequest& request);
    Result<FanHelperReply::Status> handBackBlocking();
    Result<FanHelperReply::ReleaseResult> releaseFansBlocking();
    Result<FanHelperReply::ReleaseResult> releaseUnrecordedFansBlocking();

    // Closes the client for good: a call in flight and every later call fail as invalidated.
    void invalidate();

    // The current connection's record; none while there is no connection.
    std::optional<FanConnectionRecord> connectionRecord() const;

    // Where the calls and the greetings after an interruption run (tests settle it).
    platform::WorkQueue& queue() const { return answers_.queue(); }

    struct Link;
    struct Connection;

private:
    explicit FanHelperClient(std::shared_ptr<Connection> connection);

    template <class T>
    Result<T> wait(const FanHelperCall& call, double deadline);
    template <class T>
    void call(const FanHelperCall& call, double deadline, bool changesHelper, Completion<T> completion);

    // What the calls in flight share with the client; outlives it while they run.
    const std::shared_ptr<Connection> connection_;
    platform::Answers answers_;
};

}  // namespace pellory
