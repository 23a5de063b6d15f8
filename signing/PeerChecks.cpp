#include "signing/PeerChecks.h"

#include <fmt/format.h>

#include <map>
#include <mutex>
#include <tuple>

#include "PlatformKit/codeidentity/EmbeddedIdentity.h"
#include "PlatformKit/codeidentity/ExecutableFile.h"

namespace pellory::PeerChecks {
namespace {

std::string userName(uid_t uid) { return uid == 0 ? std::string("root") : fmt::format("user {}", uid); }

// What names a file's contents: a write changes the change time, which no user can set back.
using FileKey = std::tuple<dev_t, ino_t, off_t, long, long, long, long>;

struct Read {
    std::optional<std::string> cdHash;
    std::optional<platform::EmbeddedIdentity> identity;
};

class ReadFiles {
public:
    Read of(const platform::OpenedExecutable& file) {
        const FileKey key{file.device,         file.inode,          file.size,          file.modified.tv_sec,
                          file.modified.tv_nsec, file.changed.tv_sec, file.changed.tv_nsec};
        {
            std::lock_guard lock(mutex_);
            if (auto found = reads_.find(key); found != reads_.end()) return found->second;
        }
        const auto path = file.path();
        Read read{platform::sha256OfExecutable(path), platform::readEmbeddedIdentity(path)};
        std::lock_guard lock(mutex_);
        // Few distinct programs ever connect; a flood of new files only starts the memory over.
        if (reads_.size() >= maximumFiles) reads_.clear();
        reads_.insert_or_assign(key, read);
        return read;
    }

private:
    static constexpr std::size_t maximumFiles = 64;
    std::mutex mutex_;
    std::map<FileKey, Read> reads_;
};

ReadFiles& readFiles() {
    static ReadFiles files;
    return files;
}

}  // namespace

std::optional<PinnedFile> pinFile(const std::filesystem::path& path) { return platform::placeOfFile(path); }

PeerIdentity identify(const platform::PeerProcess& peer) {
    if (peer.opened) {
        auto read = readFiles().of(*peer.opened);
        return {peer.uid, std::move(read.cdHash), std::move(read.identity)};
    }
    return {peer.uid, platform::sha256OfExecutable(peer.executable), platform::readEmbeddedIdentity(peer.executable)};
}

std::expected<PeerIdentity, std::string> checkAndIdentify(const platform::PeerProcess& peer, uid_t user,
                                                          const ExpectedCode& code, const std::string& name) {
    const std::string path = peer.executable.string();
    if (peer.uid != user)
        return std::unexpected(fmt::format("{} ({}) was refused: it runs as {}, not as {}.", path, name,
                                           userName(peer.uid), userName(user)));
    if (!code.cdHash && !code.requirement)
        return std::unexpected(fmt::format("{} ({}) was refused: there is nothing to check it against.", path, name));
    if (code.file) {
        if (!peer.opened)
            return std::unexpected(
                fmt::format("{} ({}) was refused: its program could not be opened to identify it.", path, name));
        if (peer.opened->device != code.file->device || peer.opened->inode != code.file->inode ||
            peer.opened->size != code.file->size)
            return std::unexpected(fmt::format("{} was refused: it is not {}.", path, name));
    }
    // Reading a program takes time the size of its file, on the one queue that checks every peer:
    // a file larger than any program ever checked here (a sparse copy, say) is refused unread.
    if (peer.opened && peer.opened->size > largestProgram)
        return std::unexpected(fmt::format("{} was refused: at {} bytes it is larger than {} could be.", path,
                                           peer.opened->size, name));
    PeerIdentity identity = identify(peer);
    if (!identity.cdHash)
        return std::unexpected(
            fmt::format("{} ({}) was refused: its program could not be read to identify it.", path, name));
    const bool digestMatches = code.cdHash && *code.cdHash == *identity.cdHash;
    const bool requirementMet = code.requirement && CodeIdentity::evaluate(*code.requirement, identity, user);
    if (!digestMatches && !requirementMet)
        return std::unexpected(fmt::format("{} was refused: it is not {}.", path, name));
    return identity;
}

std::expected<void, std::string> check(const platform::PeerProcess& peer, uid_t user, const ExpectedCode& code,
                                       const std::string& name) {
    if (auto checked = checkAndIdentify(peer, user, code, name); !checked) return std::unexpected(checked.error());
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
