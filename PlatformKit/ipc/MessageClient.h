#pragma once
// The calling end of a message socket: one request record out, one reply record back per call.
// The connection opens on the first call, is checked before anything is sent, and stays open
// for the calls that follow. Every call has a deadline on the installed clock, so a server that
// never answers gives a time-out rather than a hang, and can be cancelled from any thread.
// A call blocks its thread: make it off the main thread.
#include <atomic>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "PlatformKit/dispatch/Clock.h"
#include "PlatformKit/ipc/PeerCheck.h"
#include "PlatformKit/ipc/RecordFraming.h"

namespace pellory::platform {

struct MessageFailure {
    enum class Kind {
        unreachable,  // nothing listens at the socket
        refused,      // the server is not the one expected, or could not be identified
        timedOut,
        cancelled,
        closed,      // the connection ended before the reply
        malformed,   // the reply broke the framing (too large, cut short)
        invalidated  // the client was invalidated
    };
    Kind kind = Kind::closed;
    std::string description;  // a complete English sentence

    friend bool operator==(const MessageFailure&, const MessageFailure&) = default;
};

namespace detail {
struct MessageWaker;
}

// Ends one call in flight, from any thread; a cancelled call ends as Kind::cancelled.
class MessageCancellation {
public:
    void cancel();
    bool isCancelled() const { return cancelled_.load(); }

private:
    friend class MessageClient;
    void attach(std::shared_ptr<detail::MessageWaker> waker);

    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
    std::shared_ptr<detail::MessageWaker> waker_;
};

class MessageClient {
public:
    struct Options {
        std::filesystem::path socketPath;
        PeerCheck checkServer;
        std::size_t maximumRecordSize = defaultMaximumRecordSize;
    };

    explicit MessageClient(Options options);
    ~MessageClient();
    MessageClient(const MessageClient&) = delete;
    MessageClient& operator=(const MessageClient&) = delete;

    // Sends `request` and waits for the reply, at most `deadline` from now (connecting included).
    // Calls from several threads take turns. After any failure the connection is closed and the
    // next call opens a new one.
    std::expected<std::string, MessageFailure> call(std::string_view request, Duration deadline,
                                                    MessageCancellation* cancellation = nullptr);
    // Closes the connection, if one is open; the next call opens a new one.
    void disconnect();
    // From any thread: a call in flight ends as invalidated, and so does every later call.
    void invalidate();
    bool isConnected() const;

private:
    std::expected<void, MessageFailure> connectLocked(const std::function<std::optional<MessageFailure>()>& interruption);
    std::optional<PeerProcess> identifyServer(int executableFd) const;
    std::expected<void, MessageFailure> checkServer(int executableFd);
    void closeLocked();

    const Options options_;
    std::shared_ptr<detail::MessageWaker> waker_;
    std::atomic<bool> invalidated_{false};
    mutable std::mutex callMutex_;  // held for a whole call
    int fd_ = -1;
    std::atomic<bool> connected_{false};
};

}  // namespace pellory::platform
