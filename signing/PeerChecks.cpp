#include "signing/PeerChecks.h"

#include <fmt/format.h>

#include "PlatformKit/codeidentity/EmbeddedIdentity.h"
#include "PlatformKit/codeidentity/ExecutableFile.h"

namespace pellory::PeerChecks {
namespace {

std::string userName(uid_t uid) { return uid == 0 ? std::string("root") : fmt::format("user {}", uid); }

}  // namespace

PeerIdentity identify(const platform::PeerProcess& peer) {
    return {peer.uid, platform::sha256OfExecutable(peer.executable), platform::readEmbeddedIdentity(peer.executable)};
}

std::expected<void, std::string> check(const platform::PeerProcess& peer, uid_t user, const ExpectedCode& code,
                                       const std::string& name) {
    const std::string path = peer.executable.string();
    if (peer.uid != user)
        return std::unexpected(fmt::format("{} ({}) was refused: it runs as {}, not as {}.", path, name,
                                           userName(peer.uid), userName(user)));
    if (!code.cdHash && !code.requirement)
        return std::unexpected(fmt::format("{} ({}) was refused: there is nothing to check it against.", path, name));
    const PeerIdentity identity = identify(peer);
    if (!identity.cdHash)
        return std::unexpected(
            fmt::format("{} ({}) was refused: its program could not be read to identify it.", path, name));
    const bool digestMatches = code.cdHash && *code.cdHash == *identity.cdHash;
    const bool requirementMet = code.requirement && CodeIdentity::evaluate(*code.requirement, identity, user);
    if (!digestMatches && !requirementMet)
        return std::unexpected(fmt::format("{} was refused: it is not {}.", path, name));
    return {};
}

platform::PeerCheck clientsRunning(ExpectedCode code, std::string name) {
    return [code = std::move(code), name = std::move(name)](const platform::PeerProcess& peer) {
        return check(peer, peer.uid, code, name);
    };
}

platform::PeerCheck serverRunning(uid_t user, ExpectedCode code, std::string name) {
    return [user, code = std::move(code), name = std::move(name)](const platform::PeerProcess& peer) {
        return check(peer, user, code, name);
    };
}

}  // namespace pellory::PeerChecks
