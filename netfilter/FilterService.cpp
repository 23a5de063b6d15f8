#include "netfilter/FilterService.h"

#include <algorithm>

#include "netshared/NetFilterCall.h"
#include "signing/CodeIdentity.h"
#include "signing/PeerChecks.h"

namespace pellory::net {

namespace {

// A reply too large for the socket keeps its oldest records; their last token tells the program
// to ask again for the rest.
std::string flowsReply(NetFilterReply::Flows flows, std::int64_t asked, std::size_t room) {
    const std::size_t limit = std::min(NetFilterIdentity::maximumReplySize / 2, room);
    const auto keep = [&](std::size_t count) {
        flows.flows.resize(count);
        flows.token = flows.flows.back().token;
        flows.missed = FlowRing::missedBetween(asked, flows.token, flows.flows.size());
        flows.droppedOlder = flows.missed > 0;
    };
    // A small room takes few records: how many is judged from the first few, so that a slow
    // reader's many calls do not each encode every record.
    constexpr std::size_t sample = 16;
    if (flows.flows.size() > sample) {
        const NetFilterReply::Flows first{{flows.flows.begin(), flows.flows.begin() + sample}, 0, false, 0};
        const std::size_t each = std::max<std::size_t>(1, NetFilterReply::encode(first).size() / sample);
        if (const std::size_t fit = std::max<std::size_t>(1, limit / each); fit < flows.flows.size()) keep(fit);
    }
    std::string encoded = NetFilterReply::encode(flows);
    while (encoded.size() > limit && flows.flows.size() > 1) {
        // Records are of similar size: keep the share that fits, with room to spare.
        const auto share = static_cast<double>(limit) / static_cast<double>(encoded.size()) * 0.9;
        keep(std::clamp<std::size_t>(static_cast<std::size_t>(static_cast<double>(flows.flows.size()) * share), 1,
                                     flows.flows.size() - 1));
        encoded = NetFilterReply::encode(flows);
    }
    return encoded;
}

}  // namespace

FilterService::FilterService(Options options)
    : options_(std::move(options)), people_(std::make_unique<platform::LocalGraphicalSessions>(options_.runFolder)) {}

FilterService::~FilterService() { stop(); }

void FilterService::setFlows(std::shared_ptr<FlowRing> ring) {
    std::lock_guard lock(mutex_);
    flows_ = std::move(ring);
}

platform::PeerCheck FilterService::clientCheck(std::optional<std::string> clientDigest, std::string requirement,
                                               std::optional<std::filesystem::path> clientProgram) {
    // A program that cannot be found now pins nothing: its file check then refuses every client.
    std::optional<PeerChecks::PinnedFile> file;
    if (clientProgram) file = PeerChecks::pinFile(*clientProgram).value_or(PeerChecks::PinnedFile{});
    return [digest = std::move(clientDigest), requirement = std::move(requirement),
            file](const platform::PeerProcess& peer) -> std::expected<void, std::string> {
        // The digest pins the program; the identity record alone is not a pin, since any local
        // build can copy it, but it carries the build that must not be too old.
        const auto pinned =
            PeerChecks::checkAndIdentify(peer, peer.uid, {digest, std::nullopt, file}, "the Pellory program");
        if (!pinned) return std::unexpected(pinned.error());
        if (!CodeIdentity::evaluate(requirement, *pinned, peer.uid))
            return std::unexpected(peer.executable.string() +
                                   " was refused: it does not carry the signing identity of a Pellory build this "
                                   "filter serves.");
        return {};
    };
}

std::expected<void, FilterService::StartFailure> FilterService::start() {
    const auto say = [this](const std::string& line) {
        if (options_.log) options_.log(line);
    };
    // A build without a team (every build from source) still pins the program of its install by digest,
    // which is the real pin; the team only adds the signing identity when there is one.
    std::optional<std::string> requirement;
    if (options_.team) {
        requirement = CodeIdentity::clientRequirement(options_.team, NetFilterIdentity::appIdentifier,
                                                      std::string(NetFilterIdentity::minimumClientBuild));
    } else if (options_.clientDigest) {
        say("no team identifier — clients are pinned by digest alone");
        requirement = CodeIdentity::digestRequirement(*options_.clientDigest, NetFilterIdentity::appIdentifier,
                                                      std::string(NetFilterIdentity::minimumClientBuild));
    } else {
        say("no team identifier — not listening");
        return std::unexpected(StartFailure{
            StartFailure::Kind::noTeam,
            "The network filter has no signing team and no Pellory of its own install to pin, so it does not listen."});
    }
    if (!requirement) {
        say("could not build a client requirement — not listening");
        return std::unexpected(
            StartFailure{StartFailure::Kind::noRequirement,
                         "The network filter could not build the requirement for its clients, so it does not listen."});
    }

    platform::MessageServer::Options server;
    server.folder = options_.folder;
    server.socketName = options_.socketName;
    server.checkClient = clientCheck(options_.clientDigest, std::move(*requirement), options_.clientProgram);
    server.testingFolderOwner = options_.testingFolderOwner;
    server.label = "netfilter.server";
    server.maximumRecordSize = NetFilterIdentity::maximumReplySize;
    server.maximumClients = maximumClients;
    server.maximumClientsPerUser = maximumClientsPerUser;
    server.connectionsPerUserPerSecond = connectionsPerUserPerSecond;
    server.closedAtOncePerTenth = closedAtOncePerTenth;
    server.hasOwnSeats = [this](uid_t uid, std::span<const gid_t> groups) { return hasOwnSeats(uid, groups); };
    server.idleDeadline = idleClientDeadline;
    server.unsentBytesPerUser = maximumUnsentPerUser;
    server.unsentBytesShared = maximumUnsentShared;
    server.testingUserOf = options_.testingUserOf;
    server.onRequest = [this](platform::MessageServer::ClientID, const platform::PeerProcess& peer, std::string request,
                              platform::MessageServer::Reply answer) {
        answer(reply(request, readerOf(peer), answer.room()));
    };
    server.onRefusal = [say](const std::string& why) { say(why); };
    // The old listener goes first: the new one takes over its socket.
    stop();
    auto started = platform::MessageServer::start(std::move(server));
    if (!started) {
        say(started.error());
        return std::unexpected(StartFailure{StartFailure::Kind::socket, started.error()});
    }
    const auto path = (*started)->socketPath();
    {
        std::lock_guard lock(mutex_);
        listener_ = std::move(*started);
    }
    say("listening on " + path.string());
    return {};
}

void FilterService::stop() {
    std::unique_ptr<platform::MessageServer> listener;
    {
        std::lock_guard lock(mutex_);
        listener = std::move(listener_);
    }
    // Destroyed outside the lock: its thread may be inside reply(), which takes the lock.
    listener.reset();
}

bool FilterService::isListening() const {
    std::lock_guard lock(mutex_);
    return listener_ != nullptr;
}

std::filesystem::path FilterService::socketPath() const {
    std::lock_guard lock(mutex_);
    return listener_ ? listener_->socketPath() : options_.folder / options_.socketName;
}

FlowReader FilterService::readerOf(const platform::PeerProcess& client) const {
    // Read at each request: a user added to adm or removed from it counts from their next login.
    return readerFor(client.uid, client.groups, systemReaderGroups(options_.groupFile));
}

bool FilterService::hasOwnSeats(uid_t uid, std::span<const gid_t> groups) const {
    if (uid == 0 || uid == options_.installOwner || people_->has(uid)) return true;
    // The group file is read only for a user that might be a reader; it is small and local.
    return !readerFor(uid, groups, systemReaderGroups(options_.groupFile)).onlyUser;
}

std::string FilterService::reply(std::string_view request, const FlowReader& reader, std::size_t room) const {
    const auto call = decodeRequest(request);
    if (!call) return "{}";
    std::shared_ptr<FlowRing> ring;
    {
        std::lock_guard lock(mutex_);
        ring = flows_;
    }
    switch (call->call) {
    case NetFilterCall::hello:
        return NetFilterReply::encode(NetFilterReply::Hello{
            NetFilterReply::Hello::currentProtocolVersion, options_.build, options_.shortVersion, options_.cdHash,
            options_.source,
            std::string(reader.onlyUser ? NetFilterReply::Hello::ownUser : NetFilterReply::Hello::everyUser),
            ring ? std::optional(ring->startedAt()) : std::nullopt});
    case NetFilterCall::flowsSinceToken:
        if (!ring) return NetFilterReply::encode(NetFilterReply::Flows{{}, call->token, false});
        return flowsReply(ring->since(call->token, reader), call->token, room);
    case NetFilterCall::status:
        if (!ring) return NetFilterReply::encode(NetFilterReply::Status{std::nullopt, 0, 0, false});
        return NetFilterReply::encode(ring->status(reader));
    }
    return "{}";
}

}  // namespace pellory::net
