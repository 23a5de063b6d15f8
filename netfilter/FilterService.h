#pragma once
// The filter's side of its socket: the program connects, and each of its calls (hello, the flows
// since a token, the status) gets one encoded record back. Only the Pellory program of the
// filter's own install is served: the client's executable must have that program's digest and carry its
// signing identity (our team, its identifier, at least the oldest build served), read from the
// running process when it connects. A client that cannot be identified is refused. The socket is
// open to every user, and a user may run the genuine program under a debugger or with a preloaded
// library, so each client is given only what its user may read already: its own user's flows, and
// every user's only to root and members of adm or sudo (FlowReaders.h), judged by the user and
// groups the kernel recorded when it connected. Its hello says which, and its tokens, counts and
// losses are those of what it is given.
//
// No few users can crowd out the rest: root, the readers of every user's flows and the install's
// owner have seats of their own; the others share the rest, the heaviest user's newest connection
// making way for another user's; a client that asks nothing for a minute (the program asks every
// few seconds) is dropped. A flows reply is cut to the room its user has left for unsent bytes, and
// the rest follows when it asks again, so slow readers cannot make the filter hold much.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "PlatformKit/ipc/MessageServer.h"
#include "PlatformKit/ipc/PeerCheck.h"
#include "PlatformKit/session/LocalSessions.h"
#include "netfilter/FlowRing.h"

namespace pellory::net {

class FilterService {
public:
    struct Options {
        std::filesystem::path folder = "/run/pellory";
        std::string socketName = "netfilter.sock";
        std::optional<std::string> team;          // the filter's own signing team
        std::optional<std::string> clientDigest;  // the digest of the program it serves
        // The installed file of that program: a client running any other file is refused unread.
        std::optional<std::filesystem::path> clientProgram;
        std::optional<uid_t> testingFolderOwner;         // tests only: a folder of the test's user
        std::filesystem::path groupFile = "/etc/group";  // where adm and sudo are found
        // The owner of the installed program, who keeps seats of its own like root.
        std::optional<uid_t> installOwner;
        // Where logind records the machine's sessions: a person at its desktop keeps seats of
        // their own too, as the owner of a packaged install is root.
        std::filesystem::path runFolder = "/run";
        // Tests only, which connect as one user: the user each new connection counts as.
        std::function<uid_t(uid_t)> testingUserOf;
        std::string build = "0";  // the filter's own, for the hello
        std::string shortVersion = "0";
        std::optional<std::string> cdHash;
        std::optional<std::string> source;  // the provider's, for the hello ("hook" or "sampler")
        std::function<void(const std::string&)> log;
    };

    struct StartFailure {
        enum class Kind { noTeam, noRequirement, socket };
        Kind kind = Kind::socket;
        std::string description;  // a complete English sentence
    };

    explicit FilterService(Options options);
    ~FilterService();
    FilterService(const FilterService&) = delete;
    FilterService& operator=(const FilterService&) = delete;

    // Set before start(); without a ring the flows are empty and the status all zero.
    void setFlows(std::shared_ptr<FlowRing> ring);
    // Listens, replacing an earlier listener. A build without a team pins its clients by digest
    // alone; with neither a team nor a program to pin, or without a client requirement, it logs why
    // and does not listen.
    std::expected<void, StartFailure> start();
    // Stops listening and drops every connection.
    void stop();
    bool isListening() const;
    std::filesystem::path socketPath() const;

    // The reply to one request, with the flows `reader` may see: the encoded record, or "{}" for a
    // request that names no call. A flows reply keeps within `room` bytes, but always holds one
    // record.
    std::string reply(std::string_view request, const FlowReader& reader, std::size_t room = SIZE_MAX) const;
    // Whose flows a client is given.
    FlowReader readerOf(const platform::PeerProcess& client) const;
    // Whether a user has seats of its own: root, a reader of every user's flows, the install's owner.
    bool hasOwnSeats(uid_t uid, std::span<const gid_t> groups) const;

    // What a client must be: the program with `clientDigest`, meeting `requirement`, run by any user,
    // and with `clientProgram` that very file. Its executable is read once for both.
    static platform::PeerCheck clientCheck(std::optional<std::string> clientDigest, std::string requirement,
                                           std::optional<std::filesystem::path> clientProgram = std::nullopt);

    // Clients served at once: on the seats users share, and of one user.
    static constexpr std::size_t maximumClients = 64;
    static constexpr std::size_t maximumClientsPerUser = 8;
    // Far above what the program needs (one connection, kept), far below a connect loop's pace.
    static constexpr std::size_t connectionsPerUserPerSecond = 50;
    // 500 refused connections a second cost a hundredth of a core; a connect loop gets no more.
    static constexpr std::size_t closedAtOncePerTenth = 50;
    static constexpr std::chrono::seconds idleClientDeadline{60};
    // Reply bytes waiting unsent: of one user, and of all users on the shared seats together.
    static constexpr std::size_t maximumUnsentPerUser = 4 * 1024 * 1024;
    static constexpr std::size_t maximumUnsentShared = 16 * 1024 * 1024;

private:
    Options options_;
    std::unique_ptr<platform::LocalGraphicalSessions> people_;
    mutable std::mutex mutex_;
    std::shared_ptr<FlowRing> flows_;
    std::unique_ptr<platform::MessageServer> listener_;
};

}  // namespace pellory::net
