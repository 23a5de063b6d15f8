#pragma once
// A client of the compositor's IPC socket (SWAYSOCK): requests on one connection, events on a
// connection and thread of their own. Every call waits on the socket, so none runs on the main
// thread.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "PlatformKit/dispatch/Qos.h"

namespace pellory::platform::sway {

enum class Message : std::uint32_t {
    runCommand = 0,
    getWorkspaces = 1,
    subscribe = 2,
    getOutputs = 3,
    getTree = 4,
    getVersion = 7,
    getBindingModes = 8,
    getConfig = 9,
    sendTick = 10,
    getBindingState = 12,
    getInputs = 100
};
enum class EventKind : std::uint32_t {
    workspace = 0,
    output = 1,
    mode = 2,
    window = 3,
    binding = 5,
    shutdown = 6,
    tick = 7,
    input = 21
};

// Destroying it ends the subscription: closes its connection and joins its thread (so never from
// inside its own handler).
class Subscription {
public:
    // The decoded reply, or why none came (the connection ended first).
    using Answered = std::function<void(std::expected<nlohmann::json, std::string>)>;

    virtual ~Subscription() = default;
    // Writes a request on the subscription's own connection without waiting: whatever the
    // compositor answers it with comes after every event it sent before. `answered`, when given,
    // runs on the subscription's thread with the reply, in the order the requests were sent; the
    // reply is dropped otherwise, and when the subscription ends first. Any thread. False when it
    // could not be written whole at once (nothing then runs).
    virtual bool send(Message type, std::string_view payload, Answered answered) = 0;
    bool send(Message type, std::string_view payload) { return send(type, payload, nullptr); }
};

class SwayIpc {
public:
    // Connects to the IPC socket; a complete English sentence when it cannot.
    static std::expected<std::shared_ptr<SwayIpc>, std::string> connect(const std::filesystem::path& socket);
    ~SwayIpc();
    SwayIpc(const SwayIpc&) = delete;
    SwayIpc& operator=(const SwayIpc&) = delete;

    // One request and its decoded reply on the calling thread, bounded (2 s). Serialised, so any
    // thread may call it, but never the main thread.
    std::expected<nlohmann::json, std::string> request(Message type, std::string_view payload = {});
    // Runs commands (one message); the sentence names the first that failed and the compositor's error.
    std::expected<void, std::string> command(std::string_view commands);
    // Events of these kinds, read on a connection and thread of their own: `handler` runs on that
    // thread, one event at a time in order; `lost` runs once there when the compositor goes away
    // (at once when the subscription could not be made). The thread runs at `qos`: a shortcut's
    // press handled there is userInteractive.
    std::unique_ptr<Subscription> subscribe(std::vector<EventKind> kinds,
                                            std::function<void(EventKind, const nlohmann::json&)> handler,
                                            std::function<void()> lost, Qos qos = Qos::userInitiated);

    const std::filesystem::path& socket() const { return socket_; }
    // How many requests were sent, so a test can tell that an answer came without asking.
    std::uint64_t requestCount() const { return requests_; }

private:
    SwayIpc(std::filesystem::path socket, int fd) : socket_(std::move(socket)), fd_(fd) {}

    std::filesystem::path socket_;
    std::mutex mutex_;
    int fd_ = -1;  // -1 after a failure: the next request connects again
    std::string buffer_;
    std::atomic<std::uint64_t> requests_{0};
};

// One frame of the wire: magic "i3-ipc", native-endian u32 length and type, then the JSON
// payload. An event's type has the high bit set.
struct Frame {
    std::uint32_t type;
    std::string payload;
};
// The bound on a payload's length: more is a broken stream, not a reply.
inline constexpr std::uint32_t maximumPayload = 64U << 20U;

// Takes one complete frame from the front of `buffer` (erasing it): nothing while it is
// incomplete, a sentence for a bad magic or a length over the bound.
std::expected<std::optional<Frame>, std::string> takeFrame(std::string& buffer);
// The bytes of one message.
std::string encodeFrame(std::uint32_t type, std::string_view payload);
// The sentence for a run_command reply: nothing when every command succeeded, else which failed and why.
std::optional<std::string> commandFailure(std::string_view commands, const nlohmann::json& reply);

}  // namespace pellory::platform::sway
