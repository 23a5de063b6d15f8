#pragma once
// The answering end of a message socket: a Unix-domain stream socket in a folder that only root
// can change, one request record in and one reply record out per call. Each client is checked as
// it connects, on a work queue of the server's own so that reading a peer's program never holds
// up the others; one that cannot be identified or fails the check is refused before anything is
// read. Clients are capped in all and per user.
//
// Every user may connect, so no client can hold the server up: a client's request is read only up
// to a small bound and must arrive whole within `requestDeadline`; one request of a client is
// answered per turn of the loop, and nothing more is read from it until its reply has gone out.
// A reply is kept whole and written as the socket drains; a client that takes none of it for
// `stalledReplyDeadline` is dropped. Refusals are logged at most once per `refusalLogInterval` per
// user, with the count of those left unlogged. The server runs on its own thread and keeps no
// timer while nothing is owed, so with no client connected it sleeps in one poll and never wakes.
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
#include <string>

#include "PlatformKit/ipc/PeerCheck.h"
#include "PlatformKit/ipc/RecordFraming.h"

namespace pellory::platform {

class MessageServer {
public:
    using ClientID = std::uint64_t;
    // Sends the reply to the client that asked; callable once, from any thread. A reply to a
    // client that has gone is dropped.
    using Reply = std::function<void(std::string reply)>;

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
        // A connection beyond this many, or beyond this many of its user, is closed at once, with a
        // refusal. Connections still being checked count.
        std::size_t maximumClients = SIZE_MAX;
        std::size_t maximumClientsPerUser = SIZE_MAX;
        // A request still incomplete this long after its first byte drops the client.
        std::chrono::milliseconds requestDeadline{1000};
        // A client that takes no byte of its reply for this long is dropped; a slow reader is not.
        std::chrono::milliseconds stalledReplyDeadline{10'000};
        // With a value, a client that asks nothing for this long is dropped unless `keepIdle`
        // (on the server's thread) says it still counts.
        std::optional<std::chrono::milliseconds> idleDeadline;
        std::function<bool(ClientID)> keepIdle;
        // Refusals of one user logged at most once per this interval of the installed clock.
        std::chrono::seconds refusalLogInterval{60};
        // The folder must belong to root. Only tests, which run as any user, name another owner.
        std::optional<uid_t> testingFolderOwner;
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
