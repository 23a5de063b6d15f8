#pragma once
// The checks each end of a message socket makes of the process on the other end: the user the
// kernel recorded for it, and the code in its executable, pinned by digest or by signing team and
// identifier. The helper accepts only the program's code, run by any user; the program accepts
// only the helper's code run by root. The refusal is a sentence for the log.
//
// The executable is read through the handle opened when the peer was named, and what it holds is
// remembered by its device, inode, size and times, so each distinct file is read once however
// often its processes connect. A server that pins a file refuses a peer whose executable is not
// that file (another size or inode) without reading it at all.
#include <filesystem>
#include <optional>
#include <string>

#include "PlatformKit/codeidentity/ExecutableFile.h"
#include "PlatformKit/ipc/PeerCheck.h"
#include "signing/CodeIdentity.h"

namespace pellory::PeerChecks {

// The installed file a server serves: a peer running anything else is refused unread.
using PinnedFile = platform::FilePlace;

// The file at `path` as it is now; nothing when it is not a regular file.
std::optional<PinnedFile> pinFile(const std::filesystem::path& path);

// Code that is accepted when its digest is `cdHash` or it meets `requirement`; with neither
// given nothing is accepted. With `file`, only a peer running that very file is read.
struct ExpectedCode {
    std::optional<std::string> cdHash;
    std::optional<std::string> requirement;
    std::optional<PinnedFile> file;

    friend bool operator==(const ExpectedCode&, const ExpectedCode&) = default;
};

// No program of ours comes near this, sanitized debug builds included.
inline constexpr off_t largestProgram = off_t{1} << 30;

// The peer's user, and the digest and identity record of its executable (remembered per file).
PeerIdentity identify(const platform::PeerProcess& peer);

// Whether `peer`, run by `user`, runs `code`; `name` says what it should be ("the fan helper").
std::expected<void, std::string> check(const platform::PeerProcess& peer, uid_t user, const ExpectedCode& code,
                                       const std::string& name);
// The same, giving back the identity it read, so a caller that checks more reads nothing again.
std::expected<PeerIdentity, std::string> checkAndIdentify(const platform::PeerProcess& peer, uid_t user,
                                                          const ExpectedCode& code, const std::string& name);

// A server's check of its clients: `code` run by any user.
platform::PeerCheck clientsRunning(ExpectedCode code, std::string name);
// A client's check of its server: `code` run by `user` (root for the fan helper).
platform::PeerCheck serverRunning(uid_t user, ExpectedCode code, std::string name);

}  // namespace pellory::PeerChecks
