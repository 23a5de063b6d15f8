#include "FanKit/FanHelperClient.h"

#include <algorithm>
#include <utility>

#include "PlatformKit/bundle/InstallLayout.h"
#include "PlatformKit/dispatch/GlobalQueue.h"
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

std::string Failure::description() const {
    switch (kind) {
    case Kind::other: return text;
    case Kind::interrupted: return "The fan helper stopped while answering.";
    case Kind::refused: return "The fan helper on this computer did not accept this copy of Pellory.";
    case Kind::invalidated: return "The fan helper is not available to this copy of Pellory.";
    case Kind::helperNotTrusted:
        return "The fan helper on this computer is not signed by the same developer as this copy of Pellory.";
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
    return std::shared_ptr<FanHelperClient>(new FanHelperClient(std::move(options), std::move(onInterruption),
                                                                std::move(onInvalidation), std::move(onRefusal)));
}

FanHelperClient::FanHelperClient(Options options, std::function<void()> onInterruption,
                                 std::function<void()> onInvalidation, std::function<void()> onRefusal)
    : options_(std::move(options)),
      onInterruption_(std::move(onInterruption)),
      onInvalidation_(std::move(onInvalidation)),
      onRefusal_(std::move(onRefusal)) {}

FanHelperClient::~FanHelperClient() {
    if (link_) link_->client.invalidate();
}

std::optional<FanConnectionRecord> FanHelperClient::connectionRecord() const {
    std::shared_ptr<Link> link;
    {
        std::lock_guard guard(lock_);
        link = link_;
    }
    if (!link) return std::nullopt;
    std::lock_guard guard(link->mutex);
    return link->record;
}

std::shared_ptr<FanHelperClient::Link> FanHelperClient::currentConnection() {
    std::lock_guard guard(lock_);
    if (isInvalidated_) return nullptr;
    if (!link_)
        link_ = std::make_shared<Link>(platform::MessageClient::Options{options_.socketPath, options_.checkHelper});
    return link_;
}

namespace {

void onMain(const std::function<void()>& callback) {
    if (callback) platform::mainQueue().async(callback);
}

}  // namespace

FanHelperClient::Result<std::string> FanHelperClient::send(const std::weak_ptr<FanHelperClient>& weak,
                                                           const std::shared_ptr<Link>& link, const FanHelperCall& call,
                                                           double deadline) {
    if (!link) return std::unexpected(Failure::of(Failure::Kind::invalidated));
    int sentDuring = 0;
    {
        std::lock_guard guard(link->mutex);
        sentDuring = link->record.run;
    }
    auto reply = link->client.call(FanHelperReply::encode(call), platform::seconds(deadline));
    if (reply) {
        std::lock_guard guard(link->mutex);
        link->record.answered();
        return std::move(*reply);
    }
    const auto refusedOr = [&](Failure::Kind otherwise) {
        std::lock_guard guard(link->mutex);
        return Failure::of(link->record.isRefused ? Failure::Kind::refused : otherwise);
    };
    switch (reply.error().kind) {
    case MessageFailure::Kind::refused:
        // The process at the socket is not our helper run by root.
        FanLog::fans().log(LogLevel::error, "The fan helper was not trusted: {public}", reply.error().description);
        if (auto client = weak.lock()) {
            client->detach(link);
            onMain(client->onRefusal_);
        }
        return std::unexpected(Failure::of(Failure::Kind::helperNotTrusted));
    case MessageFailure::Kind::unreachable:
        if (auto client = weak.lock()) client->invalidated(link);
        return std::unexpected(refusedOr(Failure::Kind::invalidated));
    case MessageFailure::Kind::invalidated: return std::unexpected(refusedOr(Failure::Kind::invalidated));
    case MessageFailure::Kind::closed: {
        if (auto client = weak.lock()) client->interrupted(link);
        std::lock_guard guard(link->mutex);
        return std::unexpected(
            Failure::of(link->record.wasRefused(sentDuring) ? Failure::Kind::refused : Failure::Kind::interrupted));
    }
    case MessageFailure::Kind::timedOut: return std::unexpected(Failure::of(Failure::Kind::timedOut));
    case MessageFailure::Kind::malformed: return std::unexpected(Failure::of(Failure::Kind::unreadableReply));
    case MessageFailure::Kind::cancelled: break;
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

}  // namespace

template <class T>
FanHelperClient::Result<T> FanHelperClient::wait(const FanHelperCall& call, double deadline) {
    return decoded<T>(send(weak_from_this(), currentConnection(), call, deadline));
}

template <class T>
void FanHelperClient::call(const FanHelperCall& call, double deadline, Completion<T> completion) {
    auto link = currentConnection();
    if (!link) {
        // Closed for good: no thread is needed to say so.
        platform::mainQueue().async([completion = std::move(completion)] {
            if (completion) completion(std::unexpected(Failure::of(Failure::Kind::invalidated)));
        });
        return;
    }
    platform::GlobalQueue::shared(platform::Qos::utility)
        .async([weak = weak_from_this(), link = std::move(link), call, deadline, completion = std::move(completion)] {
            auto result = decoded<T>(send(weak, link, call, deadline));
            platform::mainQueue().async([completion, result = std::move(result)]() mutable {
                if (completion) completion(std::move(result));
            });
        });
}

void FanHelperClient::hello(double deadline, Completion<FanHelperReply::Hello> completion) {
    call<FanHelperReply::Hello>({FanHelperSelector::hello}, deadline, std::move(completion));
}
void FanHelperClient::status(Completion<FanHelperReply::Status> completion) {
    call<FanHelperReply::Status>({FanHelperSelector::status}, quickDeadline, std::move(completion));
}
void FanHelperClient::apply(const FanRequest& request, Completion<FanHelperReply::ApplyResult> completion) {
    call<FanHelperReply::ApplyResult>(FanHelperCall::apply(request), settleDeadline, std::move(completion));
}
void FanHelperClient::handBack(Completion<FanHelperReply::Status> completion) {
    call<FanHelperReply::Status>({FanHelperSelector::handBack}, settleDeadline, std::move(completion));
}
void FanHelperClient::releaseFans(Completion<FanHelperReply::ReleaseResult> completion) {
    call<FanHelperReply::ReleaseResult>({FanHelperSelector::releaseFans}, settleDeadline, std::move(completion));
}
void FanHelperClient::releaseUnrecordedFans(Completion<FanHelperReply::ReleaseResult> completion) {
    call<FanHelperReply::ReleaseResult>({FanHelperSelector::releaseUnrecordedFans}, settleDeadline,
                                        std::move(completion));
}
void FanHelperClient::exitForUpdate(Completion<FanHelperReply::Status> completion) {
    call<FanHelperReply::Status>({FanHelperSelector::exitForUpdate}, settleDeadline, std::move(completion));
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

void FanHelperClient::interrupted(const std::shared_ptr<Link>& link) {
    {
        std::lock_guard guard(lock_);
        if (link != link_) return;
    }
    bool refused = false;
    {
        std::lock_guard guard(link->mutex);
        refused = link->record.interrupted();
    }
    if (!refused) {
        FanLog::fans().log(LogLevel::notice, "The fan helper went away; saying hello to start it again");
        rehello(link);
        onMain(onInterruption_);
        return;
    }
    FanLog::fans().log(LogLevel::error, "The fan helper turned this app away; not asking again on this connection");
    detach(link);
    onMain(onRefusal_);
}

void FanHelperClient::invalidated(const std::shared_ptr<Link>& link) {
    {
        std::lock_guard guard(lock_);
        if (link != link_) return;
        link_.reset();
    }
    FanLog::fans().log(LogLevel::notice, "The connection to the fan helper was invalidated");
    onMain(onInvalidation_);
}

void FanHelperClient::rehello(const std::shared_ptr<Link>& link) {
    const auto now = platform::clock()->uptime();
    platform::Uptime at;
    {
        std::lock_guard guard(lock_);
        const auto spaced =
            lastRehello_ == platform::Uptime::min() ? now : lastRehello_ + platform::seconds(rehelloSpacing);
        at = std::max(now, spaced);
        lastRehello_ = at;
    }
    platform::GlobalQueue::shared(platform::Qos::utility)
        .asyncAfter(at - now, [weak = weak_from_this(), weakLink = std::weak_ptr<Link>(link)] {
            auto client = weak.lock();
            auto current = weakLink.lock();
            if (!client || !current) return;
            {
                std::lock_guard guard(client->lock_);
                if (client->link_ != current) return;
            }
            (void)send(weak, current, {FanHelperSelector::hello}, quickDeadline);
        });
}

void FanHelperClient::detach(const std::shared_ptr<Link>& link) {
    {
        std::lock_guard guard(lock_);
        if (link != link_) return;
        link_.reset();
    }
    link->client.invalidate();
}

void FanHelperClient::invalidate() {
    std::shared_ptr<Link> link;
    {
        std::lock_guard guard(lock_);
        isInvalidated_ = true;
        link = std::exchange(link_, nullptr);
    }
    if (link) link->client.invalidate();
}

}  // namespace pellory
