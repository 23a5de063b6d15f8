#include "FanKit/FanHelperClient.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>

#include "PlatformKit/bundle/InstallLayout.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/ipc/MessageClient.h"
#include "fanshared/FanHelperIdentity.h"
#include "fanshared/FanLog.h"
#include "signing/CodeIdentity.h"
#include "signing/PeerChecks.h"

namespace pellory {

namespace fs = std::filesystem;
using platform::LogLevel;
using platform::MessageFailure;
using Failure = FanHelperClient::Failure;

bool FanConnectionRecord::interrupted() {
    if (isRefused || answeredRun_ != run) {
        isRefused = true;
        return true;
    }
    ++run;
    return false;
}

// One connection and its record, shared by every call sent on it.
struct FanHelperClient::Link {
    explicit Link(platform::MessageClient::Options options) : client(std::move(options)) {}

    platform::MessageClient client;
    std::mutex mutex;
    FanConnectionRecord record;
};

// What the client's calls reach from its queue: the current link, whether the client closed for
// good, and whom to tell of what a call learnt. Calls in flight and greetings keep it, so it
// outlives the client while they run.
struct FanHelperClient::Connection : std::enable_shared_from_this<Connection> {
    Connection(Options given, std::function<void()> interruption, std::function<void()> invalidation,
               std::function<void()> refusal, std::shared_ptr<platform::WorkQueue> calls)
        : options(std::move(given)),
          onInterruption(std::move(interruption)),
          onInvalidation(std::move(invalidation)),
          onRefusal(std::move(refusal)),
          queue(std::move(calls)) {}

    const Options options;
    const std::function<void()> onInterruption, onInvalidation, onRefusal;
    const std::shared_ptr<platform::WorkQueue> queue;
    mutable std::mutex lock;
    std::shared_ptr<Link> link;
    bool isInvalidated = false;
    platform::Uptime lastRehello = platform::Uptime::min();

    std::shared_ptr<Link> current();
    bool isCurrent(const std::shared_ptr<Link>& candidate) const;
    Result<std::string> send(const std::shared_ptr<Link>& on, const FanHelperCall& call, double deadline,
                             platform::MessageCancellation* cancellation = nullptr);
    void interrupted(const std::shared_ptr<Link>& on);
    void invalidated(const std::shared_ptr<Link>& on);
    void rehello(const std::shared_ptr<Link>& on);
    void detach(const std::shared_ptr<Link>& on);
    void close();
};

std::string Failure::description() const {
    switch (kind) {
    case Kind::other: return text;
    case Kind::interrupted: return "The fan helper stopped while answering.";
    case Kind::refused:
        return "The fan helper on this computer refused this copy of Pellory: it serves only the Pellory program "
               "installed with it, and this copy is another build or another install.";
    case Kind::invalidated: return "The fan helper is not available to this copy of Pellory.";
    case Kind::helperNotTrusted:
        return "What answered at the fan helper's socket is not the helper installed with this copy of Pellory: "
               "Pellory talks only to a helper run by root whose file matches the one in its own install.";
    case Kind::timedOut: return "The fan helper did not answer.";
    case Kind::unreadableReply: return "The fan helper's answer could not be read.";
    }
    return text;
}

std::optional<FanHelperBundle> FanHelperBundle::thisApp(const platform::Bundle& bundle, const fs::path& helper,
                                                        const std::optional<std::string>& team) {
    if (bundle.identifier() != FanHelperIdentity::appIdentifier) return std::nullopt;
    std::error_code error;
    const auto status = fs::status(helper, error);
    constexpr auto anyExec = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    if (error || !fs::is_regular_file(status) || (status.permissions() & anyExec) == fs::perms::none)
        return std::nullopt;
    // A build with a team trusts its team's helper; one without trusts exactly the helper of its
    // own install, by digest.
    auto requirement = CodeIdentity::pinRequirement(team, team ? std::nullopt : CodeIdentity::cdHash(helper),
                                                    FanHelperIdentity::signingIdentifier);
    if (!requirement) return std::nullopt;
    std::string build;
    if (auto value = bundle.infoValue("CFBundleVersion"))
        if (const auto* text = value->as<std::string>()) build = *text;
    return FanHelperBundle{std::move(*requirement), helper, std::move(build)};
}

std::optional<FanHelperBundle> FanHelperBundle::thisApp() {
    return thisApp(*platform::mainBundle(),
                   platform::InstallLayout::current().systemProgram(FanHelperIdentity::executableName),
                   CodeIdentity::ownTeamID());
}

std::optional<std::string> FanHelperBundle::bundledHelperHash() const { return CodeIdentity::cdHash(helperURL); }

FanHelperClient::Options FanHelperClient::optionsFor(const FanHelperBundle& bundle) {
    return {fs::path(FanHelperIdentity::socketPath),
            PeerChecks::serverRunning(0, {std::nullopt, bundle.requirement}, "the fan helper")};
}

std::shared_ptr<FanHelperClient> FanHelperClient::make(Options options, std::function<void()> onInterruption,
                                                       std::function<void()> onInvalidation,
                                                       std::function<void()> onRefusal) {
    auto queue = std::make_shared<platform::WorkQueue>("fan helper calls", platform::Qos::utility);
    return std::shared_ptr<FanHelperClient>(new FanHelperClient(std::make_shared<Connection>(
        std::move(options), std::move(onInterruption), std::move(onInvalidation), std::move(onRefusal), queue)));
}

FanHelperClient::FanHelperClient(std::shared_ptr<Connection> connection)
    : connection_(std::move(connection)), answers_(connection_->queue) {}

// Calls still on their way end as invalidated; their completions still run.
FanHelperClient::~FanHelperClient() { connection_->close(); }

std::optional<FanConnectionRecord> FanHelperClient::connectionRecord() const {
    std::shared_ptr<Link> link;
    {
        std::lock_guard guard(connection_->lock);
        link = connection_->link;
    }
    if (!link) return std::nullopt;
    std::lock_guard guard(link->mutex);
    return link->record;
}

std::shared_ptr<FanHelperClient::Link> FanHelperClient::Connection::current() {
    std::lock_guard guard(lock);
    if (isInvalidated) return nullptr;
    if (!link) link = std::make_shared<Link>(platform::MessageClient::Options{options.socketPath, options.checkHelper});
    return link;
}

bool FanHelperClient::Connection::isCurrent(const std::shared_ptr<Link>& candidate) const {
    std::lock_guard guard(lock);
    return candidate && candidate == link;
}

namespace {

void onMain(const std::function<void()>& callback) {
    if (callback) platform::mainQueue().async(callback);
}

}  // namespace

FanHelperClient::Result<std::string> FanHelperClient::Connection::send(const std::shared_ptr<Link>& on,
                                                                       const FanHelperCall& call, double deadline,
                                                                       platform::MessageCancellation* cancellation) {
    if (!on) return std::unexpected(Failure::of(Failure::Kind::invalidated));
    int sentDuring = 0;
    {
        std::lock_guard guard(on->mutex);
        sentDuring = on->record.run;
    }
    auto reply = on->client.call(FanHelperReply::encode(call), platform::seconds(deadline), cancellation);
    if (reply) {
        std::lock_guard guard(on->mutex);
        on->record.answered();
        return std::move(*reply);
    }
    const auto refusedOr = [&](Failure::Kind otherwise) {
        std::lock_guard guard(on->mutex);
        return Failure::of(on->record.isRefused ? Failure::Kind::refused : otherwise);
    };
    switch (reply.error().kind) {
    case MessageFailure::Kind::refused:
        // The process at the socket is not our helper run by root.
        FanLog::fans().log(LogLevel::error, "The fan helper was not trusted: {public}", reply.error().description);
        if (isCurrent(on)) {
            detach(on);
            onMain(onRefusal);
        }
        return std::unexpected(Failure::of(Failure::Kind::helperNotTrusted));
    case MessageFailure::Kind::unreachable:
        invalidated(on);
        return std::unexpected(refusedOr(Failure::Kind::invalidated));
    case MessageFailure::Kind::invalidated: return std::unexpected(refusedOr(Failure::Kind::invalidated));
    case MessageFailure::Kind::closed: {
        interrupted(on);
        std::lock_guard guard(on->mutex);
        return std::unexpected(
            Failure::of(on->record.wasRefused(sentDuring) ? Failure::Kind::refused : Failure::Kind::interrupted));
    }
    case MessageFailure::Kind::timedOut:
    case MessageFailure::Kind::cancelled: return std::unexpected(Failure::of(Failure::Kind::timedOut));
    case MessageFailure::Kind::malformed: return std::unexpected(Failure::of(Failure::Kind::unreadableReply));
    }
    return std::unexpected(Failure::other(reply.error().description));
}

namespace {

template <class T>
FanHelperClient::Result<T> decoded(FanHelperClient::Result<std::string> raw) {
    if (!raw) return std::unexpected(raw.error());
    auto record = FanHelperReply::decode<T>(*raw);
    if (!record) return std::unexpected(Failure::of(Failure::Kind::unreadableReply));
    return std::move(*record);
}

// A call's completion, run once on the main thread: by its answer or by its deadline, whichever
// comes first.
template <class T>
struct FanHelperCallEnd {
    FanHelperClient::Completion<T> completion;
    bool ended = false;

    void finish(FanHelperClient::Result<T> result) {
        if (auto done = take()) done(std::move(result));
    }
    // The failure becomes the completion's argument where it is passed, never a moved answer: GCC
    // 12 takes the move of an answer that holds a failure for a read of its unset value.
    void fail(FanHelperClient::Failure failure) {
        if (auto done = take()) done(std::unexpected(std::move(failure)));
    }
    // The completion, once: let go at once, for the deadline's timer may keep this a while longer.
    FanHelperClient::Completion<T> take() {
        if (std::exchange(ended, true)) return nullptr;
        return std::exchange(completion, nullptr);
    }
};

}  // namespace

template <class T>
FanHelperClient::Result<T> FanHelperClient::wait(const FanHelperCall& call, double deadline) {
    return decoded<T>(connection_->send(connection_->current(), call, deadline));
}

template <class T>
void FanHelperClient::call(const FanHelperCall& call, double deadline, bool changesHelper, Completion<T> completion) {
    auto link = connection_->current();
    if (!link) {
        // Closed for good: no thread is needed to say so.
        platform::mainQueue().async([completion = std::move(completion)] {
            if (completion) completion(std::unexpected(Failure::of(Failure::Kind::invalidated)));
        });
        return;
    }
    auto end = std::make_shared<FanHelperCallEnd<T>>(FanHelperCallEnd<T>{std::move(completion)});
    auto cancellation = std::make_shared<platform::MessageCancellation>();
    // The deadline runs on the main queue from the ask, so a call still waiting its turn ends at
    // it too; the call in flight is let go at once.
    auto deadlineTimer = platform::mainQueue().asyncAfter(platform::seconds(deadline), [end, cancellation] {
        cancellation->cancel();
        end->fail(Failure::of(Failure::Kind::timedOut));
    });
    auto work = [connection = connection_, link = std::move(link), call, deadline, cancellation]() -> Result<T> {
        // Past its deadline before its turn came: never sent.
        if (cancellation->isCancelled()) return std::unexpected(Failure::of(Failure::Kind::timedOut));
        return decoded<T>(connection->send(link, call, deadline, cancellation.get()));
    };
    // The completion is the caller's: it runs whether or not the client still lives.
    auto answer = [end, deadlineTimer](Result<T> result) {
        deadlineTimer->cancel();
        end->finish(std::move(result));
    };
    if (changesHelper)
        answers_.write(std::move(work), answer, answer);
    else
        answers_.ask(std::move(work), answer, answer);
}

void FanHelperClient::hello(double deadline, Completion<FanHelperReply::Hello> completion) {
    call<FanHelperReply::Hello>({FanHelperSelector::hello}, deadline, false, std::move(completion));
}
void FanHelperClient::status(Completion<FanHelperReply::Status> completion) {
    call<FanHelperReply::Status>({FanHelperSelector::status}, quickDeadline, false, std::move(completion));
}
void FanHelperClient::apply(const FanRequest& request, Completion<FanHelperReply::ApplyResult> completion) {
    call<FanHelperReply::ApplyResult>(FanHelperCall::apply(request), settleDeadline, true, std::move(completion));
}
void FanHelperClient::handBack(Completion<FanHelperReply::Status> completion) {
    call<FanHelperReply::Status>({FanHelperSelector::handBack}, settleDeadline, true, std::move(completion));
}
void FanHelperClient::releaseFans(Completion<FanHelperReply::ReleaseResult> completion) {
    call<FanHelperReply::ReleaseResult>({FanHelperSelector::releaseFans}, settleDeadline, true, std::move(completion));
}
void FanHelperClient::releaseUnrecordedFans(Completion<FanHelperReply::ReleaseResult> completion) {
    call<FanHelperReply::ReleaseResult>({FanHelperSelector::releaseUnrecordedFans}, settleDeadline, true,
                                        std::move(completion));
}
void FanHelperClient::exitForUpdate(Completion<FanHelperReply::Status> completion) {
    call<FanHelperReply::Status>({FanHelperSelector::exitForUpdate}, settleDeadline, true, std::move(completion));
}

FanHelperClient::Result<FanHelperReply::Hello> FanHelperClient::helloBlocking() {
    return wait<FanHelperReply::Hello>({FanHelperSelector::hello}, quickDeadline);
}
FanHelperClient::Result<FanHelperReply::Status> FanHelperClient::statusBlocking() {
    return wait<FanHelperReply::Status>({FanHelperSelector::status}, quickDeadline);
}
FanHelperClient::Result<FanHelperReply::ApplyResult> FanHelperClient::applyBlocking(const FanRequest& request) {
    return wait<FanHelperReply::ApplyResult>(FanHelperCall::apply(request), settleDeadline);
}
FanHelperClient::Result<FanHelperReply::Status> FanHelperClient::handBackBlocking() {
    return wait<FanHelperReply::Status>({FanHelperSelector::handBack}, settleDeadline);
}
FanHelperClient::Result<FanHelperReply::ReleaseResult> FanHelperClient::releaseFansBlocking() {
    return wait<FanHelperReply::ReleaseResult>({FanHelperSelector::releaseFans}, settleDeadline);
}
FanHelperClient::Result<FanHelperReply::ReleaseResult> FanHelperClient::releaseUnrecordedFansBlocking() {
    return wait<FanHelperReply::ReleaseResult>({FanHelperSelector::releaseUnrecordedFans}, settleDeadline);
}

void FanHelperClient::Connection::interrupted(const std::shared_ptr<Link>& on) {
    if (!isCurrent(on)) return;
    bool refused = false;
    {
        std::lock_guard guard(on->mutex);
        refused = on->record.interrupted();
    }
    if (!refused) {
        FanLog::fans().log(LogLevel::notice, "The fan helper went away; saying hello to start it again");
        rehello(on);
        onMain(onInterruption);
        return;
    }
    FanLog::fans().log(LogLevel::error, "The fan helper turned this app away; not asking again on this connection");
    detach(on);
    onMain(onRefusal);
}

void FanHelperClient::Connection::invalidated(const std::shared_ptr<Link>& on) {
    {
        std::lock_guard guard(lock);
        if (on != link) return;
        link.reset();
    }
    FanLog::fans().log(LogLevel::notice, "The connection to the fan helper was invalidated");
    onMain(onInvalidation);
}

// The greeting waits out its spacing on the main queue's clock, then takes its turn on the queue
// behind the calls asked before it; its answer only moves the connection's record.
void FanHelperClient::Connection::rehello(const std::shared_ptr<Link>& on) {
    const auto now = platform::clock()->uptime();
    platform::Uptime at;
    {
        std::lock_guard guard(lock);
        const auto spaced =
            lastRehello == platform::Uptime::min() ? now : lastRehello + platform::seconds(rehelloSpacing);
        at = std::max(now, spaced);
        lastRehello = at;
    }
    platform::mainQueue().asyncAfter(at - now, [self = shared_from_this(), weakLink = std::weak_ptr<Link>(on)] {
        if (!self->isCurrent(weakLink.lock())) return;
        self->queue->async([self, weakLink] {
            auto current = weakLink.lock();
            if (self->isCurrent(current)) (void)self->send(current, {FanHelperSelector::hello}, quickDeadline);
        });
    });
}

void FanHelperClient::Connection::detach(const std::shared_ptr<Link>& on) {
    {
        std::lock_guard guard(lock);
        if (on != link) return;
        link.reset();
    }
    on->client.invalidate();
}

void FanHelperClient::Connection::close() {
    std::shared_ptr<Link> closing;
    {
        std::lock_guard guard(lock);
        isInvalidated = true;
        closing = std::exchange(link, nullptr);
    }
    if (closing) closing->client.invalidate();
}

void FanHelperClient::invalidate() { connection_->close(); }

}  // namespace pellory
