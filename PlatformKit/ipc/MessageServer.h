#pragma once
// The answering end of a message socket: a Unix-domain stream socket in a folder that only root
// can change, one request record in and one reply record out per call. Each client is checked as
// it connects, on a work queue of the server's own so that reading a peer's program never holds
// up the others; one that cannot be identified or fails the check is refused before anything is
// read. Clients are capped per user and share a number of seats, but the users the service
// names (root, the install's owner, ...) have seats of their own that no other user can take; once
// the shared seats are taken, the newest connection of the user holding the most of them makes
// way for a user holding fewer, so a few users cannot lock out the rest. A client that asks nothing
// for `idleDeadline` is dropped.
//
// Every user may connect, so no client can hold the server up: a client's request is read only up
// to a small bound and must arrive whole within `requestDeadline`; one request of a client is
// answered per turn of the loop, and nothing more is read from it until its reply has gone out.
// A reply is kept whole and written as the socket drains; a client that takes none of it for
// `stalledReplyDeadline` is dropped. Each request is handed on with the room its user has left for
// reply bytes waiting unsent, so a service that can cut its reply keeps the server's memory
// bounded however many slow readers there are. Refusals are logged at most once per
// `refusalLogInterval` per user, with the count of those left unlogged. The server runs on its own
// thread and keeps no timer while nothing is owed, so with no client connected it sleeps in one
// poll and never wakes.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "PlatformKit/ipc/PeerCheck.h"
#include "PlatformKit/ipc/RecordFraming.h"

namespace pellory::platform {

class MessageServer {
public:
    using ClientID = std::uint64_t;
    // Sends the reply to the client that asked; callable once, from any thread. A reply to a
    // client that has gone is dropped. `room()` is how many bytes the reply should stay within,
    // for a service that can send less and have the rest asked for again.
    class Reply {
    public:
        Reply() = default;
        explicit Reply(std::function<void(std::string)> send, std::size_t room = SIZE_MAX)
            : send_(std::move(send)), room_(room) {}
        void operator()(std::string reply) const {
            if (send_) send_(std::move(reply));
        }
        std::size_t room() const { return room_; }

    private:
        std::function<void(std::string)> send_;
        std::size_t room_ = SIZE_MAX;
    };

    struct Options {
        std::filesystem::path folder;  // "/run/pellory" in the program
        std::string socketName;
        // A socket the service manager made and listens on at folder/socketName, handed to a server
        // it starts on demand. The server takes it, whether it starts or not, and never removes its
        // path, which belongs to the service manager. None: the server makes its own socket.
        std::optional<int> listeningSocket;
        PeerCheck checkClient;
        // On the server's thread, for each request of an accepted client.
        std::function<void(ClientID, const PeerProcess&, std::string request, Reply reply)> onRequest;
        // On the server's thread, when an accepted client's connection ended.
        std::function<void(ClientID)> onClientGone;
        // On the server's thread, with the sentence that says why a client was refused or dropped.
        std::function<void(const std::string&)> onRefusal;
        // The largest reply; a request is bounded by the smaller of this and `maximumRequestSize`.
        std::size_t maximumRecordSize = defaultMaximumRecordSize;
        std::size_t maximumRequestSize = defaultMaximumRecordSize;
        // A connection beyond this many of its user is closed at once, with a refusal. A user
        // `hasOwnSeats` names (asked with the user and groups the kernel recorded) is capped by
        // that alone; the others share `maximumClients` seats. Once those are taken, the newest
        // connection of the user holding the most of them is dropped for a newcomer whose user
        // holds at least two fewer; any other newcomer is turned away. Connections still being
        // checked count.
        std::size_t maximumClients = SIZE_MAX;
        std::size_t maximumClientsPerUser = SIZE_MAX;
        std::function<bool(uid_t, std::span<const gid_t> groups)> hasOwnSeats;
        // A user's connections beyond this many within one second of the installed clock are
        // closed at once, with a refusal, before anything else is looked up or checked, so that one
        // user's connect loop costs the others nothing they can feel. Root is never held back.
        std::size_t connectionsPerUserPerSecond = SIZE_MAX;
        // Connections closed at once (beyond a pace or a cap) within one tenth of a second of the
        // installed clock, of all users together: past it the server stops taking connections
        // until the tenth ends, and the rest wait in the listening socket's short queue. So a
        // connect loop costs the server this much work at most, not a core, while the clients
        // already connected are answered as before and a newcomer waits at most a tenth or so.
        std::size_t closedAtOncePerTenth = SIZE_MAX;
        // Reply bytes waiting unsent, of one user and of all users without seats of their own: a
        // request is handed on with the room left under both (the first alone for a user with
        // seats of its own), and never less than `minimumReplyRoom`.
        std::size_t unsentBytesPerUser = SIZE_MAX;
        std::size_t unsentBytesShared = SIZE_MAX;
        std::size_t minimumReplyRoom = 64 * 1024;
        // A request still incomplete this long after its first byte drops the client.
        std::chrono::milliseconds requestDeadline{1000};
        // A client that takes no byte of its reply for this long is dropped; a slow reader is not.
        std::chrono::milliseconds stalledReplyDeadline{10'000};
        // With a value, an admitted client that asks nothing for this long (on the installed
        // clock) is dropped unless `keepIdle` (on the server's thread) says it still counts.
        std::optional<std::chrono::milliseconds> idleDeadline;
        std::function<bool(ClientID)> keepIdle;
        // Refusals of one user logged at most once per this interval of the installed clock.
        std::chrono::seconds refusalLogInterval{60};
        // The folder must belong to root. Only tests, which run as any user, name another owner.
        std::optional<uid_t> testingFolderOwner;
        // Tests only, which connect as one user: the user a new connection counts as, given the
        // kernel's record of it.
        std::function<uid_t(uid_t)> testingUserOf;
        std::string label = "ipc.server";
    };

    // Checks the folder (creating it, owner-only writable, when missing), replaces a socket left
    // by an earlier run and listens, or, given a listening socket, checks that it is a Unix-domain
    // stream socket listening at the expected path. The error is a complete sentence.
    static std::expected<std::unique_ptr<MessageServer>, std::string> start(Options options);
    // Stops listening, closes every connection and removes the socket it made.
    ~MessageServer();
    MessageServer(const MessageServer&) = delete;
    MessageServer& operator=(const MessageServer&) = delete;

    const std::filesystem::path& socketPath() const;
    std::size_t clientCount() const;

    struct State;

private:
    explicit MessageServer(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

}  // namespace pellory::platform
