#pragma once
// The checks each end of a message socket makes of the process on the other end: the user the
// kernel recorded for it, and the code in its executable, pinned by digest or by signing team and
// identifier. The helper accepts only the program's code, run by any user; the program accepts
// only the helper's code run by root. The refusal is a sentence for the log.
#include <optional>
#include <string>

#include "PlatformKit/ipc/PeerCheck.h"
#include "signing/CodeIdentity.h"

namespace pellory::PeerChecks {

// Code that is accepted when its digest is `cdHash` or it meets `requirement`; with neither
// given nothing is accepted.
struct ExpectedCode {
    std::optional<std::string> cdHash;
    std::optional<std::string> requirement;

    friend bool operator==(const ExpectedCode&, const ExpectedCode&) = default;
};

// The peer's user, and the digest and identity record of its executable, read now.
PeerIdentity identify(const platform::PeerProcess& peer);

// Whether `peer`, run by `user`, runs `code`; `name` says what it should be ("the fan helper").
std::expected<void, std::string> check(const platform::PeerProcess& peer, uid_t user, const ExpectedCode& code,
                                       const std::string& name);

// A server's check of its clients: `code` run by any user.
platform::PeerCheck clientsRunning(ExpectedCode code, std::string name);
// A client's check of its server: `code` run by `user` (root for the fan helper).
platform::PeerCheck serverRunning(uid_t user, ExpectedCode code, std::string name);

}  // namespace pellory::PeerChecks
