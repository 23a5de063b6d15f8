#pragma once
// The answering end of a message socket: a Unix-domain stream socket in a folder that only root
// can change, one request record in and one reply record out per call. Each client is checked as
// it connects; one that cannot be identified or fails the check is refused before anything is
// read. The server runs on its own thread and keeps no timer, so with no client connected it
// sleeps in one poll and never wakes.
#include <sys/types.h>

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
        PeerCheck checkClient;
        // On the server's thread, for each request of an accepted client.
        std::function<void(ClientID, const PeerProcess&, std::string request, Reply reply)> onRequest;
        // On the server's thread, when an accepted client's connection ended.
        std::function<void(ClientID)> onClientGone;
        // On the server's thread, with the sentence that says why a client was refused or dropped.
        std::function<void(const std::string&)> onRefusal;
        std::size_t maximumRecordSize = defaultMaximumRecordSize;
        // A connection beyond this many is closed at once, with a refusal.
        std::size_t maximumClients = SIZE_MAX;
        // The folder must belong to root. Only tests, which run as any user, name another owner.
        std::optional<uid_t> testingFolderOwner;
        std::string label = "ipc.server";
    };

    // Checks the folder (creating it, owner-only writable, when missing), replaces a socket left
    // by an earlier run and listens. The error is a complete sentence.
    static std::expected<std::unique_ptr<MessageServer>, std::string> start(Options options);
    // Stops listening, closes every connection and removes the socket.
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
