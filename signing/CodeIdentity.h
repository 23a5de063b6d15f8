#pragma once
// The running code's signing identity and the requirement texts that pin cross-process peers to
// the same signing team. On Linux the code-directory hash is the SHA-256 of the executable file
// and the team is the one the build embedded in it (see PlatformKit/codeidentity).
// Stateless: callable from any thread. Nothing throws or logs; every failure is an absent result.
#include "PlatformKit/codeidentity/PeerProcess.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "PlatformKit/codeidentity/EmbeddedIdentity.h"

namespace pellory {

// What is known of a connected peer: its user, the digest of its executable and the identity
// record in it. Absent parts were not established and count as not matching.
struct PeerIdentity {
    uid_t uid = 0;
    std::optional<std::string> cdHash;
    std::optional<platform::EmbeddedIdentity> identity;

    friend bool operator==(const PeerIdentity&, const PeerIdentity&) = default;
};

namespace CodeIdentity {

// The team of the running program; absent for a build without a (well-formed) team.
std::optional<std::string> ownTeamID();
// Lower-case hexadecimal SHA-256 of the running program's executable.
std::optional<std::string> ownCDHash();
// The same for the executable at `executable`; absent unless it is a regular file holding an
// ELF executable.
std::optional<std::string> cdHash(const std::filesystem::path& executable);

// The requirement a peer meets when it runs code of `team` with `appIdentifier` and, when given,
// a build of at least `minimumBuild`. Absent when any value fails its check.
std::optional<std::string> clientRequirement(const std::optional<std::string>& team, std::string_view appIdentifier,
                                             const std::optional<std::string>& minimumBuild);
// The requirement a peer meets when it runs code of `team` with `identifier`.
std::optional<std::string> identifierRequirement(const std::optional<std::string>& team, std::string_view identifier);
// For a build without a team: the peer runs exactly the code whose digest is `digest`, and its
// identity record names `identifier` (and, when given, a build of at least `minimumBuild`).
std::optional<std::string> digestRequirement(std::string_view digest, std::string_view identifier,
                                             const std::optional<std::string>& minimumBuild);

// How a peer program of this install is pinned: by `team` and `identifier` where the build has a
// team, else by `digest` (the peer's executable as installed) and `identifier`; none with neither.
std::optional<std::string> pinRequirement(const std::optional<std::string>& team,
                                          const std::optional<std::string>& digest, std::string_view identifier);

bool isValidRequirement(std::string_view requirement);

// Whether `peer` meets `requirement`: it runs as our user, its identity was established, the
// requirement holds for it, and it holds because of the peer's digest or signing team (a peer
// stripped of both would not meet it). Anything unknown refuses.
bool evaluate(const std::string& requirement, const PeerIdentity& peer);
// The same for a peer that must run as `user` instead: a root helper's clients, or the helper
// seen from a client.
bool evaluate(const std::string& requirement, const PeerIdentity& peer, uid_t user);

}  // namespace CodeIdentity
}  // namespace pellory
